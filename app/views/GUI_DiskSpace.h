#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

/** How one volume is used: a bar with a coloured segment per named item (the
    families stored there), the volume's other files and its free space, the
    free size written in the free part, a legend under the bar and a tooltip
    with every size. The volume is read again on the first paint after a change. */
class GUI_DiskSpace : public juce::Component,
                      public juce::TooltipClient
{
public:
    GUI_DiskSpace();

    void setFolder (const juce::File& folder);
    void setSegment (const juce::String& name, juce::int64 bytes);
    void refresh();

    static juce::Colour getSegmentColour (const juce::String& name);

    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;

    /** The figures of the last paint. */
    juce::int64 getTotalBytes() const noexcept { return totalBytes; }
    juce::int64 getFreeBytes() const noexcept { return freeBytes; }
    const std::map<juce::String, juce::int64>& getSegments() const noexcept { return segments; }

    /** Reads the volume's figures now, as the next paint would. */
    void readVolume();

private:
    juce::Font getFont();
    juce::int64 getSegmentTotal() const;
    juce::int64 getOtherBytes() const;

    bool stale = true;
    juce::File folder;
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0;
    std::map<juce::String, juce::int64> segments;

    JUCE_DECLARE_NON_COPYABLE (GUI_DiskSpace)
};
