/*
 * Passes speech requests to the platform synthesizer, sharing one list of voice names across the
 * process and turning rendered samples into a JUCE buffer.
 */
#include "support/TTSEngine.h"

#include "platform/SpeechSynthesizer.h"

#include <mutex>

namespace Quelm
{

class TTSEngine::Impl
{
public:
    static juce::StringArray getVoices()
    {
        // An empty answer is not kept, so the next call asks again.
        static juce::StringArray voices;
        static std::mutex lock;
        // Held during the query and until the returned copy is made, so no thread reads the list
        // while another fills it.
        const std::lock_guard<std::mutex> sl (lock);

        if (voices.isEmpty())
            voices = platform::SpeechSynthesizer::getVoiceNames();

        return voices;
    }
};

TTSEngine::TTSEngine() : impl (std::make_unique<Impl>()) { }
// Defined here because unique_ptr can only delete Impl where its type is complete.
TTSEngine::~TTSEngine() = default;

juce::StringArray TTSEngine::getVoices()
{
    return Impl::getVoices();
}

std::pair<juce::AudioBuffer<float>, double> TTSEngine::render (const juce::String& text, const juce::String& voiceName)
{
    const auto samples = platform::SpeechSynthesizer::render (text, voiceName, juce::RelativeTime::seconds (30));

    if (samples.mono.empty() || samples.sampleRate <= 0)
        return { juce::AudioBuffer<float>(), 0.0 };

    juce::AudioBuffer<float> buffer (1, (int) samples.mono.size());
    // Copied, since the samples are freed on return.
    buffer.copyFrom (0, 0, samples.mono.data(), (int) samples.mono.size());
    return { std::move (buffer), samples.sampleRate };
}

} // namespace Quelm
