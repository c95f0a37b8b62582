#include <gtest/gtest.h>

#include "support/RepairTargetPolicy.h"

#include <map>

namespace
{
constexpr uid_t repairPolicyUser = 1000, repairPolicyOther = 1001;

/** Facts as a machine with a second drive at "/data" and "/mnt/music" would
    give them; every path is only named, none is looked at. */
Quelm::RepairTargetPolicy::Facts repairPolicyFacts()
{
    Quelm::RepairTargetPolicy::Facts facts;
    facts.requester = repairPolicyUser;
    facts.requesterHome = juce::File ("/home/u/.local/share/quelm-ardeno/root/Users/u");
    facts.sharedFolder = juce::File ("/home/u/.local/share/quelm-ardeno/root/Users/Shared");
    facts.makerFolder = facts.sharedFolder.getChildFile ("Quelm");
    facts.libraryRoots = { juce::File ("/home/u/.local/share/quelm-ardeno/root/Library/Quelm") };
    facts.otherHomes = { juce::File ("/home/other"), juce::File ("/root") };
    facts.mountPoints = { juce::File ("/"), juce::File ("/data"), juce::File ("/mnt/music"), juce::File ("/home"),
        juce::File ("/srv") };

    static const std::map<juce::String, uid_t> owners {
        { "/data", repairPolicyUser },
        { "/mnt/music/lib", repairPolicyUser },
        { "/mnt/music/theirs", repairPolicyOther },
        { "/srv", 0 },
        { "/scratch", repairPolicyUser },
        { "/home/u/Music/Pelorin library/Theirs", repairPolicyOther },
    };

    // Anything not listed belongs to root.
    facts.ownerOf = [] (const juce::File& path) -> std::optional<uid_t>
    {
        const auto found = owners.find (path.getFullPathName());
        return found != owners.end() ? found->second : (uid_t) 0;
    };

    return facts;
}

TEST (RepairTargetPolicy, LibraryFoldersOfTheSystemAndOfOtherUsersAreRefused)
{
    const Quelm::RepairTargetPolicy policy (repairPolicyFacts());
    const auto top = "it is the top of the file system or a folder right below it";
    const auto system = "it is a folder of the system";

    const struct
    {
        const char* library;
        const char* why; // null: accepted
    } cases[] = {
        { "/usr/local/bin", system },
        { "/etc/cron.d", system },
        { "/etc/sudoers.d", system },
        { "/var/x", system },
        { "/opt/x", system },
        { "/lib64/x", system },
        { "/lib/x", system },
        { "/boot/x", system },
        { "/run/x", system },
        { "/root/x", system },
        { "/", top },
        { "/home", top }, // a drive, but root's
        { "/srv", top },
        { "/scratch", top }, // the user's, but no drive
        { "/tmp", top },
        { "/home/other/Music", "it lies in another user's home" },
        { "/home/u/.local/share/quelm-ardeno/root/Users/v/Music", "it lies in another user's home" },
        { "/home/u/.local/share/quelm-ardeno/root/Users", "it holds the shared folder or the user's home" },
        { "/mnt/music/theirs", "it belongs to another user" },
        { "/data", nullptr }, // the user's own drive
        { "/data/Pelorin library", nullptr },
        { "/mnt/music/lib", nullptr },
        { "/home/u/Music/Pelorin library", nullptr },
    };

    for (const auto& c : cases)
        EXPECT_EQ (policy.whyNotALibraryFolder (juce::File (c.library)), juce::String (c.why != nullptr ? c.why : ""))
            << c.library;
}

TEST (RepairTargetPolicy, ATargetMustBeAFolderOfTheProgramOfTheUserOrRoot)
{
    const auto facts = repairPolicyFacts();
    const Quelm::RepairTargetPolicy policy (facts);
    const auto outside = "not inside the shared folder or a content folder";

    // The library folders that families' settings name and that were accepted.
    const juce::Array<juce::File> libraries { juce::File ("/home/u/Music/Pelorin library"), juce::File ("/data"),
        juce::File ("/mnt/music/lib") };

    const struct
    {
        juce::File target;
        const char* why; // null: accepted, inside the folder given
        juce::File folder;
    } cases[] = {
        { juce::File ("/usr/local/bin"), outside, {} },
        { juce::File ("/etc/cron.d"), outside, {} },
        { juce::File ("/"), outside, {} },
        { juce::File ("/home/u"), outside, {} },
        { juce::File ("/home/u/Music/Pelorin library/Theirs"), "it belongs to another user", {} },
        { juce::File ("/home/u/Music/Pelorin libraryX"), outside, {} },
        { facts.makerFolder, nullptr, facts.makerFolder },
        { facts.makerFolder.getChildFile ("pelorin"), nullptr, facts.makerFolder },
        { facts.sharedFolder, outside, {} },
        { facts.libraryRoots[0].getChildFile ("Pelorin library"), nullptr, facts.libraryRoots[0] },
        { juce::File ("/home/u/Music/Pelorin library/Presets"), nullptr, libraries[0] },
        { juce::File ("/data"), nullptr, libraries[1] },
        { juce::File ("/mnt/music/lib/Presets"), nullptr, libraries[2] },
    };

    for (const auto& c : cases)
    {
        const auto verdict = policy.judge (c.target, libraries);
        EXPECT_EQ (verdict.why, juce::String (c.why != nullptr ? c.why : "")) << c.target.getFullPathName();
        EXPECT_EQ (verdict.folders.isEmpty() ? juce::File() : verdict.folders[0], c.folder) << c.target.getFullPathName();
    }

    // A library root that is a system folder does not make its folders repairable.
    auto systemRoot = facts;
    systemRoot.libraryRoots = { juce::File ("/usr/local") };
    EXPECT_EQ (Quelm::RepairTargetPolicy (systemRoot).judge (juce::File ("/usr/local/bin"), {}).why,
        "it is a folder of the system");
}

TEST (RepairTargetPolicy, AsRootNoFolderRightBelowTheTopIsADrive)
{
    // Without a user that pkexec names, the repair runs for root: then no
    // drive right below "/" counts as the requester's own.
    auto facts = repairPolicyFacts();
    facts.requester = 0;
    const Quelm::RepairTargetPolicy policy (facts);

    for (const auto* path : { "/srv", "/home" })
        EXPECT_EQ (policy.whyASystemFolder (juce::File (path)), "it is the top of the file system or a folder right below it")
            << path;

    EXPECT_EQ (policy.whyASystemFolder (juce::File ("/srv/Pelorin library")), "");
}
} // namespace
