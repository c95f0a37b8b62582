/*
 * Turns text into float samples with the process's single espeak-ng engine. A caller takes the
 * engine's turn, picks a voice and runs a synthesis that hands its audio to a callback, which
 * collects it in an object on the caller's stack. The turn is held from choosing the voice to
 * reading its name back, as the chosen voice is engine-wide state. Engine start, waiting and
 * synthesis all count against one deadline.
 */
#include "platform/SpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform
{

namespace
{
    using Clock = std::chrono::steady_clock;

    struct Rendering
    {
        std::vector<float> samples;
        Clock::time_point deadline;
        // Lets render() tell a stop at the deadline from an engine error.
        bool timedOut = false;
    };

    int receiveSamples (short* wav, int count, espeak_EVENT* events)
    {
        auto* rendering = events != nullptr ? static_cast<Rendering*> (events->user_data) : nullptr;

        if (rendering == nullptr)
            return 1;

        if (Clock::now() > rendering->deadline)
        {
            rendering->timedOut = true;
            return 1; // stops the synthesis
        }

        // Maps 16-bit samples to the range from -1.0 to just under 1.0: -32768 gives -1.0, 16384
        // gives 0.5. A null wav, which espeak-ng passes at the end, adds nothing.
        for (int i = 0; wav != nullptr && i < count; ++i)
            rendering->samples.push_back ((float) wav[i] / 32768.0f);

        return 0;
    }

    /** The engine's turns: held by one caller at a time, waited for up to a
        deadline. A timed mutex would do, but GCC 12's waits in
        pthread_mutex_clocklock, which ThreadSanitizer does not see: it then
        takes the unlock for one by a thread that does not hold the lock. */
    class Turns
    {
    public:
        void lock()
        {
            std::unique_lock<std::mutex> sl (mutex);
            ended.wait (sl, [this]
                {
                    return ! taken;
                });
            taken = true;
        }

        bool try_lock_until (Clock::time_point deadline)
        {
            std::unique_lock<std::mutex> sl (mutex);
            // Returns what the predicate says at the deadline, so a turn freed at the last moment
            // is still taken.
            if (! ended.wait_until (sl, deadline, [this]
                    {
                        return ! taken;
                    }))
                return false;

            taken = true;
            return true;
        }

        void unlock()
        {
            {
                const std::lock_guard<std::mutex> sl (mutex);
                taken = false;
            }
            ended.notify_one();
        }

    private:
        std::mutex mutex;
        std::condition_variable ended;
        bool taken = false;
    };

    /** The process's one espeak-ng engine, started on first use. */
    struct Engine
    {
        Engine()
        {
            // Returns the sample rate, or a negative error, so a rate above zero marks a running
            // engine. Without the flag espeak-ng would exit the process when its data is missing.
            sampleRate = espeak_Initialize (AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);

            if (sampleRate > 0)
                espeak_SetSynthCallback (receiveSamples);
        }

        ~Engine()
        {
            if (sampleRate > 0)
                espeak_Terminate();
        }

        bool isRunning() const { return sampleRate > 0; }

        Turns turns;
        int sampleRate = 0;
    };

    Engine& engine()
    {
        static Engine e;
        return e;
    }

    bool selectVoice (const juce::String& name)
    {
        if (name.isNotEmpty())
        {
            // A matching voice is set by its identifier and that result returned; a name not in
            // the list goes on to the English default.
            for (auto** v = espeak_ListVoices (nullptr); v != nullptr && *v != nullptr; ++v)
                if (name == juce::String::fromUTF8 ((*v)->name) && (*v)->identifier != nullptr)
                    return espeak_SetVoiceByName ((*v)->identifier) == EE_OK;
        }

        espeak_VOICE english {};
        english.languages = "en-us";
        return espeak_SetVoiceByProperties (&english) == EE_OK;
    }
} // namespace

juce::StringArray SpeechSynthesizer::getVoiceNames()
{
    auto& e = engine();
    const std::lock_guard<Turns> sl (e.turns);
    juce::StringArray names;

    if (e.isRunning())
        for (auto** v = espeak_ListVoices (nullptr); v != nullptr && *v != nullptr; ++v)
            if ((*v)->name != nullptr)
                names.add (juce::String::fromUTF8 ((*v)->name));

    return names;
}

SpeechSynthesizer::Samples SpeechSynthesizer::render (const juce::String& text, const juce::String& voiceName, juce::RelativeTime timeLimit)
{
    Rendering rendering;
    rendering.deadline = Clock::now() + std::chrono::milliseconds (timeLimit.inMilliseconds());

    auto& e = engine();
    // Deferred, so an engine that did not start or an empty text returns without waiting for a
    // turn.
    std::unique_lock<Turns> sl (e.turns, std::defer_lock);

    if (! e.isRunning() || text.isEmpty() || ! sl.try_lock_until (rendering.deadline))
        return {};

    if (! selectVoice (voiceName) && ! selectVoice ({}))
        return {};

    const auto* utf8 = text.toRawUTF8();
    // The size counts the terminating null. Synchronous output means the callbacks have finished
    // when this returns, so rendering may live on the stack.
    const auto result = espeak_Synth (utf8, text.getNumBytesAsUTF8() + 1, 0, POS_CHARACTER, 0,
        espeakCHARS_UTF8, nullptr, &rendering);

    // After a timeout the samples gathered so far are still returned; with none, the result is
    // empty.
    if ((result != EE_OK && ! rendering.timedOut) || rendering.samples.empty())
        return {};

    const auto* voice = espeak_GetCurrentVoice();
    return { std::move (rendering.samples), (double) e.sampleRate,
        voice != nullptr && voice->name != nullptr ? juce::String::fromUTF8 (voice->name) : juce::String() };
}

} // namespace platform
