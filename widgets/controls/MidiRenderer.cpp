/*
 * Loads a MIDI file into one merged sequence timed in seconds and draws its notes as bars.
 * loadFile replaces the sequence, and paint works out scale and rows from it afresh, fitting the
 * end time to the full width. A missing or unreadable file leaves the sequence empty, so just the
 * background is drawn.
 */
#include "widgets/controls/MidiRenderer.h"

#include <set>

namespace Quelm
{

MidiRenderer::MidiRenderer() { setOpaque (true); }

void MidiRenderer::loadFile (const juce::File& file)
{
    sequence.clear();

    if (file.existsAsFile())
        if (auto input = file.createInputStream())
        {
            juce::MidiFile midi;
            if (midi.readFrom (*input, true))
            {
                midi.convertTimestampTicksToSeconds();
                for (int t = 0; t < midi.getNumTracks(); ++t)
                    sequence.addSequence (*midi.getTrack (t), 0.0, 0.0, 1000000.0);
                // addSequence copies the messages without their note-off links, and paint skips a
                // note-on whose noteOffObject is null.
                sequence.updateMatchedPairs();
            }
        }

    repaint();
}

void MidiRenderer::clear()
{
    sequence.clear();
    repaint();
}

void MidiRenderer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff23272a));
    if (sequence.getNumEvents() == 0)
        return;

    g.setColour (juce::Colour (0xff0065ca));
    const double endTime = sequence.getEndTime();
    const double xScale = endTime > 0 ? getWidth() / endTime : 0.0;

    std::set<int> notes;
    for (auto* event : sequence)
        if (event->message.isNoteOn() && event->noteOffObject != nullptr)
            notes.insert (event->message.getNoteNumber());
    if (notes.empty())
        return;

    // There are at least eight rows: notes 60, 64 and 67 in 160 pixels get rows of 20, with 64 at
    // y = 20.
    const float rowHeight = (float) getHeight() / (float) (notes.size() <= 8 ? 8 : notes.size());

    for (auto* event : sequence)
    {
        if (! event->message.isNoteOn() || event->noteOffObject == nullptr)
            continue;

        const auto row = (float) std::distance (notes.begin(), notes.find (event->message.getNoteNumber()));
        const auto x0 = (float) (event->message.getTimeStamp() * xScale);
        const auto x1 = juce::jmax ((float) (event->noteOffObject->message.getTimeStamp() * xScale), x0 + 1.0f);
        g.fillRect (x0, row * rowHeight, x1 - x0, rowHeight);
    }
}

} // namespace Quelm
