#include "platform/SpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <chrono>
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

        for (int i = 0; wav != nullptr && i < count; ++i)
            rendering->samples.push_back ((float) wav[i] / 32768.0f);

        return 0;
    }

    /** The process's one espeak-ng engine, started on first use. */
    struct Engine
    {
        Engine()
        {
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

        std::timed_mutex lock;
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
    const std::lock_guard<std::timed_mutex> sl (e.lock);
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
    std::unique_lock<std::timed_mutex> sl (e.lock, std::defer_lock);

    if (! e.isRunning() || text.isEmpty() || ! sl.try_lock_until (rendering.deadline))
        return {};

    if (! selectVoice (voiceName) && ! selectVoice ({}))
        return {};

    const auto* utf8 = text.toRawUTF8();
    const auto result = espeak_Synth (utf8, text.getNumBytesAsUTF8() + 1, 0, POS_CHARACTER, 0,
        espeakCHARS_UTF8, nullptr, &rendering);

    if ((result != EE_OK && ! rendering.timedOut) || rendering.samples.empty())
        return {};

    const auto* voice = espeak_GetCurrentVoice();
    return { std::move (rendering.samples), (double) e.sampleRate,
        voice != nullptr && voice->name != nullptr ? juce::String::fromUTF8 (voice->name) : juce::String() };
}

} // namespace platform
