/*
 * Pins the exact text and numbers that the formatting helpers return. Relative times are checked
 * against a fixed reference instant instead of the clock, so the results don't depend on when the
 * tests run. The remaining tests cover the split of a time span into calendar-like units, title
 * case, and the hex class id built from a plug-in's number and name.
 */
#include <gtest/gtest.h>

#include "support/Formatting.h"

namespace
{

TEST (Formatting, RelativeTimeInLongAndShortUnits)
{
    constexpr juce::int64 s = 1000, min = 60 * s, h = 60 * min, day = 24 * h;
    const juce::Time reference (1700000000000);

    struct Case
    {
        juce::int64 offset;
        const char* longText;
        const char* shortText;
    };

    // Ten seconds is where "just now" ends for past times. Hours run past a day (24 + 3 = 27), and
    // days show alone. 400 days leave 35 after the year: one month, the other five days dropped.
    const Case cases[] = {
        { -5 * s, "just now", "just now" },
        { -9 * s, "just now", "just now" },
        { -10 * s, "10 seconds ago", "10s ago" },
        { -42 * s, "42 seconds ago", "42s ago" },
        { -(day + 3 * h + 5 * min), "27 hours 5 minutes ago", "27h5min ago" },
        { -day, "24 hours ago", "24h ago" },
        { -(3 * day + 4 * h), "3 days ago", "3d ago" },
        { -365 * day, "1 year ago", "1y ago" },
        { -2 * 365 * day, "2 years ago", "2y ago" },
        { -400 * day, "1 year 1 month ago", "1y1m ago" },
        { 2 * h, "in 2 hours", "in 2h" },
        { min, "in 1 minute", "in 1min" },
        { 500, "in", "in" },
    };

    for (auto& c : cases)
    {
        const juce::Time time (reference.toMilliseconds() + c.offset);
        EXPECT_EQ (Quelm::formatRelativeTime (time, reference, false), c.longText) << c.offset;
        EXPECT_EQ (Quelm::formatRelativeTime (time, reference, true), c.shortText) << c.offset;
    }

    EXPECT_EQ (Quelm::formatRelativeTime (juce::Time (0), reference, false), "never");
    EXPECT_EQ (Quelm::formatRelativeTime (juce::Time (0), juce::Time (0), true), "never");
}

TEST (Formatting, TimeDifferenceUsesFixedYearsAndMonths)
{
    const juce::Time reference (1700000000000);
    // A year counts as 365 days and a month as 30, so 61 days give two months and one day, and
    // 3661 seconds give 1 h 1 min 1 s. The cast comes before the last factor because the
    // milliseconds overflow 32 bits.
    const auto d = Quelm::getTimeDifference (juce::Time (reference.toMilliseconds() - (juce::int64) ((365 + 61) * 86400 + 3661) * 1000), reference);

    EXPECT_TRUE (d.inPast);
    EXPECT_EQ (d.years, 1);
    EXPECT_EQ (d.months, 2);
    EXPECT_EQ (d.days, 1);
    EXPECT_EQ (d.hours, 1);
    EXPECT_EQ (d.minutes, 1);
    EXPECT_EQ (d.seconds, 1);
}

TEST (Formatting, TitleCaseAndVst3ClassIds)
{
    EXPECT_EQ (Quelm::toTitleCase ("hello wORLD"), "Hello World");
    EXPECT_EQ (Quelm::toTitleCase (" a\tb\nc"), " A\tB\nC");
    // The leading two-byte letter stays lower case; only "ok" changes.
    EXPECT_EQ (Quelm::toTitleCase (juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 ok")), juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 Ok"));

    // Six digits of prefix, eight of id and eighteen of name make 32. Short names are padded with
    // zeros, and longer ones are cut after nine bytes.
    EXPECT_EQ (Quelm::vst2IdToVst3ClassId (0x41424344, "abc", false), "565354"
                                                                      "41424344"
                                                                      "616263"
                                                                      "000000000000");
    EXPECT_EQ (Quelm::vst2IdToVst3ClassId (0x41424344, "abcdefghijk", true), "565345"
                                                                             "41424344"
                                                                             "616263646566676869");
}

} // namespace
