/*
 * Decides, from the text of paths and a set of facts, which folders a repair may touch.
 * factsOfThisSystem gathers the mount points and home folders beforehand. whyNotALibraryFolder has
 * to screen the library folders with their owners first, since judge takes its list as already
 * accepted and matches a target against the maker's folder, the library roots and that list.
 * Containment is tested name by name, and a refusal is a text while an empty one means yes.
 */
#include "support/RepairTargetPolicy.h"

#include "platform/MountTable.h"

#include <pwd.h>
#include <utility>

namespace Quelm
{

namespace
{
    const auto topFolderReason = "it is the top of the file system or a folder right below it";

    /** The names of an absolute path below "/", compared as written; none
        for a path that is not absolute or holds an empty name, "." or "..". */
    std::optional<juce::StringArray> namesOfPath (const juce::File& path)
    {
        const auto text = path.getFullPathName();

        if (! text.startsWithChar ('/'))
            return {};

        juce::StringArray names;

        if (text == "/")
            return names;

        names.addTokens (text.substring (1), "/", "");

        for (const auto& name : names)
            if (name.isEmpty() || name == "." || name == "..")
                return {};

        return names;
    }

    // Compares whole names, so /srv/data2 is not inside /srv/data although its text starts the
    // same. A path that cannot be split is inside nothing and holds nothing.
    bool isSameOrInside (const juce::File& path, const juce::File& folder)
    {
        const auto names = namesOfPath (path);
        const auto folderNames = namesOfPath (folder);

        if (! names.has_value() || ! folderNames.has_value() || names->size() < folderNames->size())
            return false;

        for (int i = 0; i < folderNames->size(); ++i)
            if (names->strings[i] != folderNames->strings[i])
                return false;

        return true;
    }

    bool isInside (const juce::File& path, const juce::File& folder)
    {
        return isSameOrInside (path, folder) && ! isSameOrInside (folder, path);
    }

    /** The folders right below "/" that the system keeps for itself; "lib",
        "lib32", "lib64", "libx32" and the like start with "lib". */
    bool isSystemTopName (const juce::String& name)
    {
        static const juce::StringArray names { "usr", "etc", "bin", "sbin", "boot", "var", "opt", "root", "proc", "sys",
            "dev", "run" };
        return names.contains (name) || name.startsWith ("lib");
    }
} // namespace

RepairTargetPolicy::RepairTargetPolicy (Facts factsToUse) : facts (std::move (factsToUse))
{
}

RepairTargetPolicy::Facts RepairTargetPolicy::factsOfThisSystem (uid_t requester, const juce::File& requesterHome,
    const juce::File& sharedFolder, const juce::File& makerFolder, const juce::Array<juce::File>& libraryRoots)
{
    Facts facts;
    facts.requester = requester;
    facts.requesterHome = requesterHome;
    facts.sharedFolder = sharedFolder;
    facts.makerFolder = makerFolder;
    facts.libraryRoots = libraryRoots;

    for (const auto& mount : platform::MountTable::read())
        facts.mountPoints.addIfNotAlreadyThere (mount.mountPoint);

    ::setpwent();

    // getpwent keeps one position for the whole process and may overwrite its result on the next
    // call, so the home is copied at once and no other thread may walk the accounts meanwhile.
    while (const auto* account = ::getpwent())
    {
        const juce::String home (juce::String::fromUTF8 (account->pw_dir != nullptr ? account->pw_dir : ""));

        // A home of "/" would hold every path and so refuse every library. Accounts that share the
        // requester's id do not count as others.
        if (account->pw_uid != requester && home.startsWithChar ('/') && home != "/")
            facts.otherHomes.add (juce::File (home));
    }

    ::endpwent();
    return facts;
}

bool RepairTargetPolicy::isMountPoint (const juce::File& path) const
{
    for (const auto& mountPoint : facts.mountPoints)
        if (isSameOrInside (path, mountPoint) && isSameOrInside (mountPoint, path))
            return true;

    return false;
}

juce::String RepairTargetPolicy::whyASystemFolder (const juce::File& path, std::optional<uid_t> owner) const
{
    const auto names = namesOfPath (path);

    if (! names.has_value() || names->isEmpty())
        return topFolderReason;

    if (isSystemTopName (names->strings[0]))
        return "it is a folder of the system";

    if (names->size() > 1)
        return {};

    // Only another drive that the requester (not root) set up for itself.
    const bool requestersDrive = isMountPoint (path) && facts.requester != 0 && owner == facts.requester;

    // An unknown owner equals nobody, so without one a folder right below "/" is refused here.
    // With requester 1000, /data passes only as a mount point owned by 1000, while /srv/data has
    // already returned above without objection.
    return requestersDrive ? juce::String() : juce::String (topFolderReason);
}

juce::String RepairTargetPolicy::whyNotALibraryFolder (const juce::File& library, std::optional<uid_t> owner) const
{
    // Has to come first: it turns away paths that cannot be split, for which the comparisons below
    // would all answer no.
    if (const auto why = whyASystemFolder (library, owner); why.isNotEmpty())
        return why;

    // Looks upwards: with the home /home/a, the library /home is refused here, while /home/a/Music
    // goes on.
    for (const auto& kept : { facts.sharedFolder, facts.requesterHome })
        if (kept != juce::File() && isSameOrInside (kept, library))
            return "it holds the shared folder or the user's home";

    // Beside the user's own home in this root, and wherever the system keeps one.
    const auto homes = facts.requesterHome.getParentDirectory();

    // With the home /home/a, /home/b/Music is refused even if no account lists /home/b. A shared
    // folder that lies beside the homes is exempt.
    if (facts.requesterHome != juce::File() && isInside (library, homes) && ! isSameOrInside (library, facts.requesterHome)
        && ! isSameOrInside (library, facts.sharedFolder))
        return "it lies in another user's home";

    for (const auto& otherHome : facts.otherHomes)
        if (isSameOrInside (library, otherHome))
            return "it lies in another user's home";

    // Only what the user could open up alone: root's folders, a drive root
    // mounted among them, stay root's.
    if (! owner.has_value())
        return "it cannot be reached without links through folders only root or the user can change";

    if (*owner == 0 && facts.requester != 0)
        return "it belongs to root, not to the user";

    if (*owner != facts.requester)
        return "it belongs to another user";

    return {};
}

RepairTargetPolicy::Verdict RepairTargetPolicy::judge (const juce::File& target,
    const juce::Array<juce::File>& libraryFolders) const
{
    Verdict verdict;

    const auto refuse = [&verdict] (const juce::String& why)
    {
        verdict = {};
        verdict.why = why;
        return verdict;
    };

    // Taken before the other areas and without falling through to them, so a library folder set
    // inside the maker's folder does not open anything deeper there. With /shared/maker as that
    // folder, /shared/maker/one gets past the check below and /shared/maker/one/presets is
    // refused.
    if (facts.makerFolder != juce::File() && isSameOrInside (target, facts.makerFolder))
    {
        // What the families' folders hold is their users' own: settings,
        // user content, presets kept closed on purpose.
        if (target != facts.makerFolder && target.getParentDirectory() != facts.makerFolder)
            return refuse ("only the maker's folder and the families' folders in the shared folder are repaired");

        verdict.folder = facts.makerFolder;
        verdict.area = Area::sharedFolder;
    }
    else
    {
        // An empty verdict.folder means no match yet, so the first match wins and a root goes
        // before a library that also holds the target.
        for (const auto& root : facts.libraryRoots)
            if (verdict.folder == juce::File() && root != juce::File() && isSameOrInside (target, root))
                verdict = { root, Area::contentRoot, {} };

        for (const auto& library : libraryFolders)
            if (verdict.folder == juce::File() && library != juce::File() && isSameOrInside (target, library))
                verdict = { library, Area::library, {} };
    }

    if (verdict.folder == juce::File())
        return refuse ("not inside the shared folder or a content folder");

    // The library folders were judged with their owners already.
    if (verdict.area != Area::library)
        if (const auto why = whyASystemFolder (target); why.isNotEmpty())
            return refuse (why);

    return verdict;
}

} // namespace Quelm
