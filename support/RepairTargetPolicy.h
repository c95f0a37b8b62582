#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace Quelm
{

/** Which folders the permission repair, run with administrator rights for
    one requesting user, may open to all users. The approving administrator
    need not be that user, so the repair is an allow-list: the program's own
    fixed places (the maker's folder in the shared folder with its families'
    folders, and the default content roots) and the library folders that the
    user's families name and that the user owns.

    Judges paths as written, from the facts it is given: which folders are
    mount points, where the homes are, and who owns a library folder (as the
    caller found it on the folder it opened). It opens nothing, so it can be
    asked about any path.
*/
class RepairTargetPolicy
{
public:
    struct Facts
    {
        uid_t requester = 0;
        juce::File requesterHome;

        /** The folder shared by all users, and the maker's folder in it. */
        juce::File sharedFolder, makerFolder;

        /** The default library roots. */
        juce::Array<juce::File> libraryRoots;

        /** The homes of every other user. */
        juce::Array<juce::File> otherHomes;

        /** Where drives are mounted ("/" among them or not). */
        juce::Array<juce::File> mountPoints;
    };

    explicit RepairTargetPolicy (Facts facts);

    /** The facts of this machine: mounts from the kernel's table, homes from
        the accounts. */
    static Facts factsOfThisSystem (uid_t requester, const juce::File& requesterHome, const juce::File& sharedFolder,
        const juce::File& makerFolder, const juce::Array<juce::File>& libraryRoots);

    /** Why a library folder that a family's settings name, owned by owner
        (none when it could not be reached), is no folder to repair; empty
        when it may be repaired. */
    juce::String whyNotALibraryFolder (const juce::File& library, std::optional<uid_t> owner) const;

    /** Where a target lies, which decides what the repair does there. */
    enum class Area
    {
        /** The maker's folder and its families' folders, the folders alone. */
        sharedFolder,
        /** A default content root: the requester's and root's entries. */
        contentRoot,
        /** A library folder of the requester's: the requester's entries only. */
        library
    };

    /** What a repair of the target is allowed: the folder of the program's
        that holds it and its area, or why it is refused. */
    struct Verdict
    {
        juce::File folder;
        Area area = Area::library;
        juce::String why;

        bool isAccepted() const { return why.isEmpty(); }
    };

    /** The verdict on a target, given the families' library folders that
        whyNotALibraryFolder accepted. */
    Verdict judge (const juce::File& target, const juce::Array<juce::File>& libraryFolders) const;

    /** Why the path is a folder of the system: "/", anything below the
        system's own folders, or a folder right below "/" that is no drive
        the requester owns (owner, when known). Empty when it is none. */
    juce::String whyASystemFolder (const juce::File& path, std::optional<uid_t> owner = {}) const;

private:
    bool isMountPoint (const juce::File& path) const;

    Facts facts;
};

} // namespace Quelm
