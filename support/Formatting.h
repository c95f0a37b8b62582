#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace Quelm
{

/** A span of time broken into 365-day years, 30-day months, days, hours,
    minutes and seconds; no calendar is consulted. */
struct TimeDifference
{
    bool inPast = false;
    int years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

TimeDifference getTimeDifference (juce::Time time, juce::Time reference);

/** "" for a count of 0; "3d" with letters > 0 (the unit's first letters);
    " 3 days" with letters 0. */
juce::String formatTimeUnit (int count, const juce::String& unit, int letters);

/** "3 days ago", "in 2 hours", "just now", "never" for a time of 0; with
    shortUnits "3d ago", "27h5min ago". */
juce::String formatRelativeTime (juce::Time time, juce::Time reference, bool shortUnits);

/** Upper-cases every ASCII letter that starts the text or follows white
    space, lower-cases the others; other bytes are kept. */
juce::String toTitleCase (const juce::String& text);

/** The 32 hexadecimal digits of the VST 3 class ID of a VST 2 plug-in's VST 3
    version: "VST" (component) or "VSE" (controller), the VST 2 unique id and
    the first nine bytes of the name, zero-padded. */
juce::String vst2IdToVst3ClassId (std::uint32_t vst2Id, const std::string& name, bool forController);

} // namespace Quelm
