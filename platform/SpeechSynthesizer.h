#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace platform
{

/** Stands in for the system's speech synthesizer: espeak-ng, rendering into
    memory without playing anything.

    espeak-ng keeps one global engine, so renderings take turns; a rendering
    that would run (or wait) past its time limit stops with what it has.
*/
class SpeechSynthesizer
{
public:
    struct Samples
    {
        std::vector<float> mono;
        double sampleRate = 0;
        juce::String voice; // the name of the voice that spoke
    };

    /** The names of the installed voices, such as "English (America)"; empty
        when the engine does not start. */
    static juce::StringArray getVoiceNames();

    /** Speaks the text with the named voice, or with English (US) when no
        voice has that name. Nothing (rate 0) when the engine fails. */
    static Samples render (const juce::String& text, const juce::String& voiceName, juce::RelativeTime timeLimit);

private:
    SpeechSynthesizer() = delete;
};

} // namespace platform
