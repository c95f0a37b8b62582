#include <gtest/gtest.h>

#include "support/RepairTargetPolicy.h"

#include <optional>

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

    return facts;
}

TEST (RepairTargetPolicy, LibraryFoldersOfTheSystemAndOfOtherUsersAreRefused)
{
    const Quelm::RepairTargetPolicy policy (repairPolicyFacts());
    const auto top = "it is the top of the file system or a folder right below it";
    const auto system = "it is a folder of the system";

    const std::optional<uid_t> mine = repairPolicyUser, roots = (uid_t) 0, theirs = repairPolicyOther, unreached;

    const struct
    {
        const char* library;
        std::optional<uid_t> owner;
        const char* why; // null: accepted
    } cases[] = {
        { "/usr/local/bin", roots, system },
        { "/etc/cron.d", roots, system },
        { "/etc/sudoers.d", mine, system },
        { "/var/x", roots, system },
        { "/opt/x", roots, system },
        { "/lib64/x", roots, system },
        { "/lib/x", roots, system },
        { "/boot/x", roots, system },
        { "/run/x", roots, system },
        { "/root/x", roots, system },
        { "/", roots, top },
        { "/home", roots, top }, // a drive, but root's
        { "/srv", roots, top },
        { "/scratch", mine, top }, // the user's, but no drive
        { "/tmp", roots, top },
        { "/home/other/Music", theirs, "it lies in another user's home" },
        { "/home/u/.local/share/quelm-ardeno/root/Users/v/Music", mine, "it lies in another user's home" },
        { "/home/u/.local/share/quelm-ardeno/root/Users", mine, "it holds the shared folder or the user's home" },
        { "/mnt/music/theirs", theirs, "it belongs to another user" },
        // Root's folders, a drive root mounted among them, stay root's.
        { "/srv/x", roots, "it belongs to root, not to the user" },
        { "/mnt/music", roots, "it belongs to root, not to the user" },
        { "/home/u/Music/Pelorin library", unreached,
            "it cannot be reached without links through folders only root or the user can change" },
        { "/data", mine, nullptr }, // the user's own drive
        { "/data/Pelorin library", mine, nullptr },
        { "/mnt/music/lib", mine, nullptr },
        { "/home/u/Music/Pelorin library", mine, nullptr },
    };

    for (const auto& c : cases)
        EXPECT_EQ (policy.whyNotALibraryFolder (juce::File (c.library), c.owner),
            juce::String (c.why != nullptr ? c.why : ""))
            << c.library;

    // Run for root itself, root's own folders are the requester's.
    auto forRoot = repairPolicyFacts();
    forRoot.requester = 0;
    EXPECT_EQ (Quelm::RepairTargetPolicy (forRoot).whyNotALibraryFolder (juce::File ("/srv/x"), roots), "");
}

TEST (RepairTargetPolicy, ATargetMustBeAFolderOfTheProgram)
{
    const auto facts = repairPolicyFacts();
    const Quelm::RepairTargetPolicy policy (facts);
    const auto outside = "not inside the shared folder or a content folder";
    using Area = Quelm::RepairTargetPolicy::Area;

    // The library folders that families' settings name and that were accepted.
    const juce::Array<juce::File> libraries { juce::File ("/home/u/Music/Pelorin library"), juce::File ("/data"),
        juce::File ("/mnt/music/lib") };

    const struct
    {
        juce::File target;
        const char* why; // null: accepted, inside the folder given
        juce::File folder;
        Area area;
    } cases[] = {
        { juce::File ("/usr/local/bin"), outside, {}, Area::library },
        { juce::File ("/etc/cron.d"), outside, {}, Area::library },
        { juce::File ("/"), outside, {}, Area::library },
        { juce::File ("/home/u"), outside, {}, Area::library },
        { juce::File ("/home/u/Music/Pelorin libraryX"), outside, {}, Area::library },
        { facts.sharedFolder, outside, {}, Area::library },
        // In the shared folder, the maker's and the families' folders alone.
        { facts.makerFolder, nullptr, facts.makerFolder, Area::sharedFolder },
        { facts.makerFolder.getChildFile ("pelorin"), nullptr, facts.makerFolder, Area::sharedFolder },
        { facts.makerFolder.getChildFile ("pelorin/User Content"),
            "only the maker's folder and the families' folders in the shared folder are repaired", {}, Area::library },
        { facts.libraryRoots[0].getChildFile ("Pelorin library"), nullptr, facts.libraryRoots[0], Area::contentRoot },
        { juce::File ("/home/u/Music/Pelorin library/Presets"), nullptr, libraries[0], Area::library },
        { juce::File ("/data"), nullptr, libraries[1], Area::library },
        { juce::File ("/mnt/music/lib/Presets"), nullptr, libraries[2], Area::library },
    };

    for (const auto& c : cases)
    {
        const auto verdict = policy.judge (c.target, libraries);
        EXPECT_EQ (verdict.why, juce::String (c.why != nullptr ? c.why : "")) << c.target.getFullPathName();
        EXPECT_EQ (verdict.folder, c.folder) << c.target.getFullPathName();
        EXPECT_EQ (verdict.area, c.area) << c.target.getFullPathName();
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
        EXPECT_EQ (policy.whyASystemFolder (juce::File (path), (uid_t) 0),
            "it is the top of the file system or a folder right below it")
            << path;

    EXPECT_EQ (policy.whyASystemFolder (juce::File ("/srv/Pelorin library")), "");
}
} // namespace
