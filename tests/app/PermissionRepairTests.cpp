#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "support/SystemQueries.h"
#include "tests/app/ApplicationProcess.h"

#include <sys/stat.h>

namespace app_tests
{
namespace
{
    using namespace testing_support;

    /** The repair run as the launcher starts it: an empty environment (pkexec
    keeps none of the port's variables), the folder and the arguments that
    the running program adds. */
    ApplicationProcess::Result runRepair (const juce::File& folder, const juce::StringArray& portArguments)
    {
        juce::StringArray arguments { "--fixFileAccess", folder.getFullPathName() };
        arguments.addArray (portArguments);
        return ApplicationProcess::run (arguments, { { "QUELM_ROOT", "" }, { "QUELM_SERVER_URL", "" }, { "QUELM_EXTRA_CA", "" } }, 30000);
    }

    juce::File closedFolder (const juce::File& folder)
    {
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
        EXPECT_FALSE (Quelm::hasOpenPermissions (folder));
        return folder;
    }

    TEST (PermissionRepair, TheElevatedRunRepairsInTheRootAndForTheUserThatStartedIt)
    {
        ScopedTestRoot root;
        const auto broken = closedFolder (platform::Locations::commonDocuments().getChildFile ("Quelm/Pelorin/Presets"));
        const auto portArguments = platform::PortSettings::getElevatedStartArguments (platform::Locations::userHome().getFileName());
        EXPECT_EQ (portArguments[1], root.get().getFullPathName());

        // Without them the run looks in another root, so the folder is refused (the fault this mends).
        auto run = runRepair (broken, {});
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (Quelm::hasOpenPermissions (broken));

        run = runRepair (broken, portArguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (Quelm::hasOpenPermissions (broken));

        // Still only inside the folders it may repair.
        const auto elsewhere = closedFolder (root.get().getChildFile ("Users/someone/private"));
        run = runRepair (elsewhere, portArguments);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (Quelm::hasOpenPermissions (elsewhere));
    }

    TEST (PermissionRepair, ElevatedStartArgumentsTakeOnlyAnAbsoluteRootAndAFolderName)
    {
        ScopedTestRoot root;
        const auto before = platform::Locations::userHome();

        platform::PortSettings::applyElevatedStartArguments ({ "--quelmRoot", "relative/root", "--quelmUser", "../etc" });
        EXPECT_EQ (platform::PortSettings::getRoot(), root.get());
        EXPECT_EQ (platform::Locations::userHome(), before);

        platform::PortSettings::applyElevatedStartArguments ({ "--quelmUser", "alice" });
        EXPECT_EQ (platform::Locations::userHome(), root.get().getChildFile ("Users/alice"));
        platform::PortSettings::setUserName ({});
    }

} // namespace
} // namespace app_tests
