/*
 * Checks how settings come from the environment and how one of them changes at run time. For the
 * environment, a test starts the test runner again with the variables set and one disabled helper
 * selected; the helper writes what it sees to a report file, which the parent compares. The last
 * test uses the setter in this process, so it has to put the old value back.
 */
#include <gtest/gtest.h>

#include "platform/PortSettings.h"
#include "support/SystemQueries.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"

using platform::PortSettings;

// The DISABLED_ prefix keeps this out of ordinary runs; a parent test asks for it by name. Run
// without a report path, it skips.
TEST (PortSettingsHelper, DISABLED_ReportsTheMacOSVersion)
{
    const juce::File report (testing_support::helperArgument ("ARDENO_HELPER_REPORT"));

    if (report == juce::File())
        GTEST_SKIP() << "a helper of another test";

    ASSERT_TRUE (report.replaceWithText (Quelm::getMacOSVersion()));
}

TEST (PortSettingsHelper, DISABLED_ReportsTheRootAndTheExtraAuthority)
{
    const juce::File report (testing_support::helperArgument ("ARDENO_HELPER_REPORT"));

    if (report == juce::File())
        GTEST_SKIP() << "a helper of another test";

    // Root first, then the authority, split by a bare line feed because the parent compares the
    // text exactly.
    ASSERT_TRUE (report.replaceWithText (PortSettings::getRoot().getFullPathName() + "\n"
                                             + PortSettings::getExtraCaFile().getFullPathName(),
        false, false, "\n"));
}

TEST (PortSettings, ARelativeRootOrAuthorityCountsFromTheWorkingFolderAsInTheShell)
{
    testing_support::TempFolder temp;
    const auto report = temp / "report.txt";
    const auto work = temp / "work";
    ASSERT_TRUE (work.createDirectory());

    struct PortSettingsPathCase
    {
        const char* value;
        juce::File expected;
    };

    // The helper works in temp/work, so "../elsewhere/root" means temp/elsewhere/root, while an
    // absolute path stays as it is. The authority is the same value with /ca.pem added, and none
    // of these paths has to exist.
    const PortSettingsPathCase cases[] = {
        { "./root", work.getChildFile ("root") },
        { "root", work.getChildFile ("root") },
        { "../elsewhere/root", temp / "elsewhere/root" },
        { "/somewhere/root", juce::File ("/somewhere/root") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Without this, a helper that wrote nothing could pass on the report of the round before.
        report.deleteFile();
        testing_support::TestRunnerProcess helper ("PortSettingsHelper.DISABLED_ReportsTheRootAndTheExtraAuthority",
            { { "QUELM_ROOT", c.value }, { "QUELM_EXTRA_CA", std::string (c.value) + "/ca.pem" },
                { "ARDENO_HELPER_REPORT", report.getFullPathName().toStdString() } },
            { false, work });
        EXPECT_EQ (helper.waitForExit(), 0);
        EXPECT_EQ (report.loadFileAsString(),
            c.expected.getFullPathName() + "\n" + c.expected.getChildFile ("ca.pem").getFullPathName());
    }
}

TEST (PortSettings, TheMacOSVersionComesFromTheEnvironmentWhenItIsAVersion)
{
    testing_support::TempFolder temp;
    const auto report = temp.get().getChildFile ("report.txt");

    // Spaces around a version are trimmed. An empty value, a word, an empty part between dots and
    // a version of five parts all give the default.
    const std::pair<const char*, juce::String> cases[] = {
        { "14.5", "14.5" },
        { " 13.6.1 ", "13.6.1" },
        { "", PortSettings::defaultMacOSVersion },
        { "fourteen", PortSettings::defaultMacOSVersion },
        { "14..1", PortSettings::defaultMacOSVersion },
        { "1.2.3.4.5", PortSettings::defaultMacOSVersion },
    };

    for (auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value);
        report.deleteFile();
        testing_support::TestRunnerProcess helper ("PortSettingsHelper.DISABLED_ReportsTheMacOSVersion",
            { { "QUELM_MACOS_VERSION", value }, { "ARDENO_HELPER_REPORT", report.getFullPathName().toStdString() } });
        EXPECT_EQ (helper.waitForExit(), 0);
        EXPECT_EQ (report.loadFileAsString(), expected);
    }
}

TEST (PortSettings, OnlyAVersionReplacesTheMacOSVersion)
{
    const auto running = PortSettings::getMacOSVersion();

    // Never this system's own version: Debian's "12" would make every product
    // that needs macOS 13 or later incompatible.
    EXPECT_GE (running.getIntValue(), 13);

    PortSettings::setMacOSVersion ("12.7");
    // The value set through PortSettings is the one that Quelm reports.
    EXPECT_EQ (Quelm::getMacOSVersion(), "12.7");

    // Refused values leave 12.7 in place. The last one shows that the setter does not trim, unlike
    // the reading of the environment.
    for (auto* refused : { "", "12.x", "-1", "12.7\n" })
        PortSettings::setMacOSVersion (refused);

    EXPECT_EQ (PortSettings::getMacOSVersion(), "12.7");

    // The setting lasts as long as the process, and later tests would see 12.7.
    PortSettings::setMacOSVersion (running);
    EXPECT_EQ (PortSettings::getMacOSVersion(), running);
}
