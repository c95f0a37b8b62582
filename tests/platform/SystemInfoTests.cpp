/*
 * Checks the operating system version and the boot time against small files the test writes
 * itself, so fixed contents give fixed answers, then compares the boot time with what the running
 * machine reports.
 */
#include <gtest/gtest.h>

#include "platform/SystemInfo.h"
#include "tests/support/TestHelpers.h"

using platform::SystemInfo;

TEST (SystemInfo, VersionFromOsRelease)
{
    testing_support::TempFolder temp;
    const struct
    {
        const char* text;
        const char* version;
    } cases[] = {
        { "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12" },
        { "NAME=Fedora\nVERSION_ID=40\n", "40" },
        { "VERSION_ID='22.04'\n", "22.04" },
        { "VERSION_ID=\"1.2\\\"x\"\n", "1.2\"x" },
        { "NAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=trixie\n", "" },
    };

    for (const auto& c : cases)
    {
        const auto file = temp / "os-release";
        file.replaceWithText (c.text);
        EXPECT_EQ (SystemInfo::getOperatingSystemVersion (file), c.version) << c.text;
    }

    EXPECT_EQ (SystemInfo::getOperatingSystemVersion (temp / "missing"), "");
}

TEST (SystemInfo, BootTime)
{
    testing_support::TempFolder temp;
    const auto stat = temp / "stat";
    stat.replaceWithText ("cpu  1 2 3 4\nctxt 99\nbtime 1700000000\nprocesses 5\n");
    // The btime line counts whole seconds, so 1700000000 becomes 1700000000000000 microseconds;
    // the LL suffix keeps the product in 64 bits.
    EXPECT_EQ (SystemInfo::getBootTimeMicroseconds (stat), 1700000000LL * 1000000);

    // Without the line the clock and the uptime answer.
    const auto fromUptime = SystemInfo::getBootTimeMicroseconds (temp / "missing");
    ASSERT_TRUE (fromUptime.has_value());
    const auto fromKernel = SystemInfo::getBootTimeMicroseconds();
    ASSERT_TRUE (fromKernel.has_value());
    // The allowance is five seconds in microseconds: one value is cut to whole seconds and the two
    // are taken at different moments, so they agree only roughly.
    EXPECT_NEAR ((double) *fromUptime, (double) *fromKernel, 5.0e6);

    EXPECT_FALSE (SystemInfo::isProcessTranslated());
}
