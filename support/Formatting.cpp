/*
 * Turns time spans into readable text, title-cases words and builds VST 3 class IDs. For relative
 * times, the span is first split into units, each unit is then rendered on its own with zero
 * counts vanishing, and the joined text gets its tense last. The functions keep no state between
 * calls.
 */
#include "support/Formatting.h"

#include <cctype>
#include <cmath>

namespace Quelm
{

TimeDifference getTimeDifference (juce::Time time, juce::Time reference)
{
    constexpr double minute = 60.0, hour = 3600.0, day = 86400.0;

    TimeDifference result;
    auto d = (double) (time.toMilliseconds() - reference.toMilliseconds()) / 1000.0;

    if (d < 0)
    {
        result.inPast = true;
        d = -d;
    }

    // Each unit takes its whole count and leaves the remainder to the next: 400 days become 1
    // year, 1 month and 5 days. Months can reach 12, since 360 to 364 days are still no year.
    result.years = (int) std::floor (d / day * (1.0 / 365.0));
    d -= result.years * 365.0 * day;
    result.months = (int) std::floor (d / day * (1.0 / 30.0));
    d -= result.months * 30.0 * day;
    result.days = (int) std::floor (d / day);
    d -= result.days * day;
    result.hours = (int) std::floor (d / hour);
    d -= result.hours * hour;
    result.minutes = (int) std::floor (d / minute);
    d -= result.minutes * minute;
    result.seconds = (int) std::floor (d);

    return result;
}

juce::String formatTimeUnit (int count, const juce::String& unit, int letters)
{
    if (count == 0)
        return {};

    if (letters > 0)
        return juce::String (count) + unit.substring (0, letters);

    return " " + juce::String (count) + " " + unit + (count != 1 ? "s" : "");
}

juce::String formatRelativeTime (juce::Time time, juce::Time reference, bool shortUnits)
{
    if (time.toMilliseconds() == 0)
        return "never";

    const int letters = shortUnits ? 1 : 0;
    auto diff = getTimeDifference (time, reference);
    juce::String text;

    // Between one and two days reads better in hours.
    if (diff.years != 0 || diff.months != 0 || diff.days >= 2)
    {
        text << formatTimeUnit (diff.years, "year", letters) << formatTimeUnit (diff.months, "month", letters);

        if (diff.years == 0)
            text << formatTimeUnit (diff.days, "day", letters);
    }
    else
    {
        // Folding the day in turns 1 day 3 hours into 27 hours.
        diff.hours += diff.days * 24;
        diff.days = 0;
    }

    if (text.isEmpty())
    {
        // Minutes shorten to three letters, "min", because "m" already stands for months.
        text << formatTimeUnit (diff.hours, "hour", letters) << formatTimeUnit (diff.minutes, "minute", 3 * letters);

        if (text.isEmpty())
            text << formatTimeUnit (diff.seconds, "second", letters);
    }

    if (diff.inPast)
    {
        text << " ago";

        // Relies on days having been folded into hours above, so one day ago still has hours of 24
        // here.
        if (diff.years == 0 && diff.months == 0 && diff.days == 0 && diff.hours == 0 && diff.minutes == 0 && diff.seconds <= 9)
            text = "just now";
    }
    else
    {
        text = "in " + text.trim();
    }

    return text.trim();
}

juce::String toTitleCase (const juce::String& text)
{
    std::string bytes (text.toRawUTF8());
    bool atWordStart = true;

    for (auto& c : bytes)
    {
        const auto byte = (unsigned char) c;
        const bool space = byte == ' ' || (byte >= '\t' && byte <= '\r');

        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and must stay intact.
        if (! space && byte < 0x80)
            c = (char) (atWordStart ? std::toupper (byte) : std::tolower (byte));

        atWordStart = space;
    }

    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

juce::String vst2IdToVst3ClassId (std::uint32_t vst2Id, const std::string& name, bool forController)
{
    // Six digits plus eight here, then nine name bytes at two digits each, make 32.
    auto id = juce::String::formatted ("%06X%08X", forController ? 0x565345u : 0x565354u, (unsigned) vst2Id);

    for (size_t i = 0; i < 9; ++i)
        id << juce::String::formatted ("%02X", i < name.size() ? (unsigned) (unsigned char) name[i] : 0u);

    return id;
}

} // namespace Quelm
