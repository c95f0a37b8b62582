#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <utility>

namespace Quelm
{

/** Renders a text as speech into memory, without playing it. */
class TTSEngine
{
public:
    TTSEngine();
    ~TTSEngine();

    /** The installed voices by name. */
    juce::StringArray getVoices();

    /** One channel of samples and their rate; an empty buffer and rate 0 when
        nothing could be rendered. An empty or unknown voice name speaks with
        the English (US) voice. Returns within 30 seconds, with what was
        rendered by then. */
    std::pair<juce::AudioBuffer<float>, double> render (const juce::String& text, const juce::String& voiceName);

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (TTSEngine)
};

} // namespace Quelm
