#include <gtest/gtest.h>

#include "app/views/ProgressFormatter.h"

#include <cmath>
#include <limits>

namespace
{
TEST (ProgressFormatterTests, SpeedsReadInTheLargestUnitThatReachesOne)
{
    const std::pair<double, const char*> cases[] = {
        { 1.234, "1.2 MB/s" },
        { 12.6, "13 MB/s" },
        { 0.0456, "46 KB/s" },
        { 0.0052, "5.2 KB/s" },
        { 0.0004, "-" },
        { 0.0, "-" },
        { -3.0, "-" },
        { std::numeric_limits<double>::quiet_NaN(), "-" },
        { std::numeric_limits<double>::infinity(), "-" },
    };

    for (auto [speed, text] : cases)
        EXPECT_EQ (ProgressFormatter::formatSpeed (speed), text) << speed;
}

TEST (ProgressFormatterTests, DurationsReadInHoursAndMinutesWithOneMinuteSingular)
{
    const std::pair<double, const char*> cases[] = {
        { 30.0, "1 minute" },
        { 60.0, "1 minute" },
        { 90.0, "1 minute" },
        { 150.0, "2 minutes" },
        { 3599.0, "59 minutes" },
        { 3600.0, "1 hour 1 minute" },
        { 3660.0, "1 hour 1 minute" },
        { 3720.0, "1 hour 2 minutes" },
        { 7500.0, "2 hour 5 minutes" },
    };

    for (auto [seconds, text] : cases)
        EXPECT_EQ (ProgressFormatter::formatDuration (seconds), text) << seconds;
}

TEST (ProgressFormatterTests, TheEstimateNeverDividesByZeroNorGoesNegative)
{
    // Nothing done yet: no estimate at all, whatever the total.
    EXPECT_FALSE (ProgressFormatter::estimateSecondsLeft (1000, 0, 10.0).has_value());
    EXPECT_FALSE (ProgressFormatter::estimateSecondsLeft (0, 0, 10.0).has_value());
    EXPECT_FALSE (ProgressFormatter::estimateSecondsLeft (1000, 500, std::numeric_limits<double>::quiet_NaN()).has_value());

    // Half done in 10 s: 10 s more.
    EXPECT_DOUBLE_EQ (*ProgressFormatter::estimateSecondsLeft (1000, 500, 10.0), 10.0);

    // More done than listed, or a zero total, leaves nothing to do (not a
    // negative or endless time).
    EXPECT_DOUBLE_EQ (*ProgressFormatter::estimateSecondsLeft (1000, 1500, 10.0), 0.0);
    EXPECT_DOUBLE_EQ (*ProgressFormatter::estimateSecondsLeft (0, 10, 10.0), 0.0);

    // A run younger than a second counts as one second.
    EXPECT_DOUBLE_EQ (*ProgressFormatter::estimateSecondsLeft (300, 100, 0.25), 2.0);
}
} // namespace
