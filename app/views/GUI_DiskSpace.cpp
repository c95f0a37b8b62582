/*
 * Draws how one volume is used as a segmented bar with a legend, and lists the same sizes in a
 * tooltip. The setters only store their value and mark the figures stale; the next paint reads the
 * volume once and works out the rest from total, free and the stored segments. Bar, legend and
 * tooltip walk the same map, so the items come in the same order, by name, in all three.
 */
#include "app/views/GUI_DiskSpace.h"

#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"
#include "platform/FileSystemInfo.h"
#include "support/TextUtilities.h"

namespace
{
juce::String sizeText (juce::int64 bytes)
{
    return Quelm::formatByteSize (bytes, 1000, 1, true);
}
} // namespace

GUI_DiskSpace::GUI_DiskSpace() = default;

void GUI_DiskSpace::setFolder (const juce::File& newFolder)
{
    folder = newFolder;
    refresh();
}

void GUI_DiskSpace::setSegment (const juce::String& name, juce::int64 bytes)
{
    // Replaces an earlier figure for the name. An item of 0 bytes stays in the map: the tooltip
    // lists it, the bar and the legend leave it out.
    segments[name] = bytes;
    refresh();
}

void GUI_DiskSpace::refresh()
{
    stale = true;
    repaint();
}

juce::Colour GUI_DiskSpace::getSegmentColour (const juce::String& name)
{
    // The hue turns by 1/26 of the circle per letter: 'a' keeps the base colour, 'n' is 13 steps
    // on, half the circle away. Names with the same first letter share a colour.
    const auto first = juce::CharacterFunctions::toLowerCase (name[0]);
    return juce::Colour (0xff01e789).withRotatedHue ((float) (first - 'a') * 0.03846154f);
}

void GUI_DiskSpace::readVolume()
{
    // A folder that is gone (a drive no longer mounted) reads as an empty volume.
    const auto space = platform::FileSystemInfo::spaceOf (folder);
    totalBytes = space ? space->total : 0;
    freeBytes = space ? space->free : 0;
    // Cleared after a failed read too, so that repaints do not query a missing volume again until
    // refresh().
    stale = false;
}

juce::int64 GUI_DiskSpace::getSegmentTotal() const
{
    juce::int64 sum = 0;
    for (auto& [name, bytes] : segments)
        sum += bytes;
    return sum;
}

juce::int64 GUI_DiskSpace::getOtherBytes() const
{
    // The families' sizes are the catalogue's figures, which can exceed what
    // the volume counts as used (files kept elsewhere, a file system that
    // packs small files): then the volume holds nothing else.
    return juce::jmax ((juce::int64) 0, totalBytes - freeBytes - getSegmentTotal());
}

juce::Font GUI_DiskSpace::getFont()
{
    return GUI_LookAndFeel::fontFor (*this, 500, 14.0f);
}

void GUI_DiskSpace::paint (juce::Graphics& g)
{
    if (stale)
        readVolume();

    const auto other = getOtherBytes();
    const auto font = getFont();
    g.setFont (font);

    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth();
    auto bar = bounds.withHeight (juce::jmin (bounds.getHeight(), 20.0f));

    {
        // Confines the rounded clip to the bar; the legend below is drawn after it is lifted.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (bar, 4.0f);
        g.reduceClipRegion (clip);

        // Without a size (a volume no longer there) no part has a width.
        const auto share = [this, w] (juce::int64 bytes)
        {
            // Measured against the full width, not the bar, which shrinks with each part taken:
            // 250 of 1000 bytes in 200 pixels make 50.
            return totalBytes > 0 ? (float) ((double) w * (double) bytes / (double) totalBytes) : 0.0f;
        };

        for (auto& [name, bytes] : segments)
        {
            if (bytes <= 0 || totalBytes <= 0)
                continue;

            g.setColour (getSegmentColour (name));
            // A tiny item still gets 2 pixels, at the expense of the parts to its right.
            g.fillRect (bar.removeFromLeft (juce::jmin (bar.getWidth(), juce::jmax (2.0f, share (bytes)))));
        }

        g.setColour (color::headerText.withAlpha (0.33f));
        const auto otherWidth = juce::jmin (bar.getWidth(), juce::jmax (0.0f, share (other)));
        g.fillRect (bar.withWidth (otherWidth));
        bar.removeFromLeft (otherWidth);

        // What is left of the bar now stands for the free space.
        g.setColour (color::headerText.withAlpha (0.07f));
        g.fillRect (bar);

        g.setColour (color::headerText.withAlpha (0.8f));
        g.drawText (sizeText (freeBytes), bar, juce::Justification::centred, false);
    }

    // The bar has first call on the height: 50 pixels leave a legend of 20, 30 leave 10, and 20 or
    // fewer leave none.
    const auto legendHeight = juce::jmin (20.0f, bounds.getHeight() - juce::jmin (bounds.getHeight(), 20.0f));
    auto legend = juce::Rectangle<float> (bounds.getX(), bounds.getBottom() - legendHeight, w, legendHeight);

    const auto entry = [&g, &legend, &font] (const juce::String& name, juce::Colour dot)
    {
        // Each entry cuts its dot and its text off the left of the strip, so the order of the
        // calls is the order on screen.
        const auto d = juce::jmin (legend.getWidth(), 16.0f);
        const auto dotArea = legend.removeFromLeft (d);
        g.setColour (dot);
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (dotArea.getCentre()));

        const auto box = juce::jmin (legend.getWidth(), font.getStringWidthFloat (name) + 10.0f);
        g.setColour (color::headerText.withAlpha (0.8f));
        g.drawText (name, legend.removeFromLeft (box), juce::Justification::centredLeft, true);
    };

    for (auto& [name, bytes] : segments)
        if (bytes > 0)
            entry (name, getSegmentColour (name));

    entry ("Other", color::headerText.withAlpha (0.33f));
}

juce::String GUI_DiskSpace::getTooltip()
{
    juce::String text;

    for (auto& [name, bytes] : segments)
        text << name << ": " << sizeText (bytes) << "\n";

    // Uses the figures last read; asking for the tooltip does not read the volume.
    text << "Other Files: " << sizeText (getOtherBytes()) << "\n"
         << "Free Space: " << sizeText (freeBytes);
    return text;
}
