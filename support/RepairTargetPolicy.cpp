#include "support/RepairTargetPolicy.h"

#include "platform/LinkFreePath.h"
#include "platform/MountTable.h"

#include <pwd.h>
#include <sys/stat.h>
#include <utility>

namespace Quelm
{

namespace
{
    const auto topFolderReason = "it is the top of the file system or a folder right below it";

    /** The names of an absolute path, compared as written. */
    std::optional<juce::StringArray> namesOfPath (const juce::File& path)
    {
        return platform::LinkFreePath::namesOf (path.getFullPathName());
    }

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

    while (const auto* account = ::getpwent())
    {
        const juce::String home (juce::String::fromUTF8 (account->pw_dir != nullptr ? account->pw_dir : ""));

        if (account->pw_uid != requester && home.startsWithChar ('/') && home != "/")
            facts.otherHomes.add (juce::File (home));
    }

    ::endpwent();

    facts.ownerOf = [] (const juce::File& path) -> std::optional<uid_t>
    {
        struct stat info
        {
        };

        if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
            return {};

        return info.st_uid;
    };

    return facts;
}

bool RepairTargetPolicy::isMountPoint (const juce::File& path) const
{
    for (const auto& mountPoint : facts.mountPoints)
        if (isSameOrInside (path, mountPoint) && isSameOrInside (mountPoint, path))
            return true;

    return false;
}

std::optional<uid_t> RepairTargetPolicy::ownerOf (const juce::File& path) const
{
    return facts.ownerOf != nullptr ? facts.ownerOf (path) : std::optional<uid_t>();
}

bool RepairTargetPolicy::isOwnedByRequesterOrRoot (const juce::File& path) const
{
    const auto owner = ownerOf (path);
    return owner.has_value() && (*owner == 0 || *owner == facts.requester);
}

juce::String RepairTargetPolicy::whyASystemFolder (const juce::File& path) const
{
    const auto names = namesOfPath (path);

    if (! names.has_value() || names->isEmpty())
        return topFolderReason;

    if (isSystemTopName (names->strings[0]))
        return "it is a folder of the system";

    if (names->size() > 1)
        return {};

    // Only another drive that the requester (not root) set up for itself.
    const auto owner = ownerOf (path);
    const bool requestersDrive = isMountPoint (path) && facts.requester != 0 && owner.has_value()
                                 && *owner == facts.requester;

    return requestersDrive ? juce::String() : juce::String (topFolderReason);
}

juce::String RepairTargetPolicy::whyNotALibraryFolder (const juce::File& library) const
{
    if (const auto why = whyASystemFolder (library); why.isNotEmpty())
        return why;

    for (const auto& kept : { facts.sharedFolder, facts.requesterHome })
        if (kept != juce::File() && isSameOrInside (kept, library))
            return "it holds the shared folder or the user's home";

    // Beside the user's own home in this root, and wherever the system keeps one.
    const auto homes = facts.requesterHome.getParentDirectory();

    if (facts.requesterHome != juce::File() && isInside (library, homes) && ! isSameOrInside (library, facts.requesterHome)
        && ! isSameOrInside (library, facts.sharedFolder))
        return "it lies in another user's home";

    for (const auto& otherHome : facts.otherHomes)
        if (isSameOrInside (library, otherHome))
            return "it lies in another user's home";

    const auto owner = ownerOf (library);

    if (owner.has_value() && *owner != 0 && *owner != facts.requester)
        return "it belongs to another user";

    return {};
}

RepairTargetPolicy::Verdict RepairTargetPolicy::judge (const juce::File& target,
    const juce::Array<juce::File>& libraryFolders) const
{
    Verdict verdict;

    juce::Array<juce::File> places { facts.makerFolder };
    places.addArray (facts.libraryRoots);
    places.addArray (libraryFolders);

    for (const auto& place : places)
        if (place != juce::File() && isSameOrInside (target, place))
            verdict.folders.add (place);

    if (verdict.folders.isEmpty())
        verdict.why = "not inside the shared folder or a content folder";
    else if (const auto why = whyASystemFolder (target); why.isNotEmpty())
        verdict.why = why;
    else if (! isOwnedByRequesterOrRoot (target))
        verdict.why = "it belongs to another user";

    if (! verdict.isAccepted())
        verdict.folders.clear();

    return verdict;
}

} // namespace Quelm
