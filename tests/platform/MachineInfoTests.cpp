/*
 * Feeds sample os-release texts to the operating system name lookup and checks the result or the
 * fallback to JUCE's own name.
 */
#include <gtest/gtest.h>

#include "platform/MachineInfo.h"
#include "tests/support/TestHelpers.h"

TEST (MachineInfo, OperatingSystemNameComesFromOsRelease)
{
    struct Case
    {
        const char* content;
        juce::String expected;
    };
    // Without PRETTY_NAME, NAME and VERSION are joined by a space: Fedora and '40 (Workstation)'
    // give "Fedora 40 (Workstation)".
    const Case cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
            "Debian GNU/Linux 12 (bookworm)" },
        { "# comment\nNAME=Fedora\nVERSION='40 (Workstation)'\n", "Fedora 40 (Workstation)" },
        { "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\"" },
        { "", juce::SystemStats::getOperatingSystemName() },
    };

    testing_support::TempFolder temp;
    const auto file = temp / "os-release";

    for (auto& c : cases)
    {
        file.replaceWithText (c.content);
        EXPECT_EQ (platform::MachineInfo::getOperatingSystemName (file), c.expected) << c.content;
    }

    // A missing file falls back just as an empty one does.
    EXPECT_EQ (platform::MachineInfo::getOperatingSystemName (temp / "absent"), juce::SystemStats::getOperatingSystemName());
}
