#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A piano-roll view of a standard MIDI file: one row per distinct note, the
    lowest note at the top. */
class MidiRenderer : public juce::Component
{
public:
    MidiRenderer();

    void loadFile (const juce::File& file);
    void clear();

    void paint (juce::Graphics&) override;

private:
    juce::MidiMessageSequence sequence;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiRenderer)
};

} // namespace Quelm
