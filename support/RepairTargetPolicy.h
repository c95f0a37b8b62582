#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace Quelm
{

/** Which folders the permission repair, run with administrator rights for
    one requesting user, may open to all users. The approving administrator
    need not be that user, so the user's settings may name no folder of the
    system or of another user.

    Judges paths as written, from the facts it is given: which folders are
    mount points, who owns a path, where the homes are. It opens nothing, so
    it can be asked about any path.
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

        /** The owner of what lies at a path, a link itself, not what it leads
            to; none when nothing lies there. */
        std::function<std::optional<uid_t> (const juce::File&)> ownerOf;
    };

    explicit RepairTargetPolicy (Facts facts);

    /** The facts of this machine: mounts from the kernel's table, homes from
        the accounts, owners from the file system. */
    static Facts factsOfThisSystem (uid_t requester, const juce::File& requesterHome, const juce::File& sharedFolder,
        const juce::File& makerFolder, const juce::Array<juce::File>& libraryRoots);

    /** Why a library folder that a family's settings name is no folder to
        repair; empty when it may be repaired. */
    juce::String whyNotALibraryFolder (const juce::File& library) const;

    /** What a repair of the target is allowed: the program's own folders
        that hold it (the maker's folder, the library roots, then the library
        folders given, each as written), or why it is refused. */
    struct Verdict
    {
        juce::Array<juce::File> folders;
        juce::String why;

        bool isAccepted() const { return why.isEmpty(); }
    };

    /** The verdict on a target, given the families' library folders that
        whyNotALibraryFolder accepted. */
    Verdict judge (const juce::File& target, const juce::Array<juce::File>& libraryFolders) const;

    /** Why the path is a folder of the system: "/", anything below the
        system's own folders, or a folder right below "/" that is no drive
        the requester owns. Empty when it is none. */
    juce::String whyASystemFolder (const juce::File& path) const;

private:
    bool isMountPoint (const juce::File& path) const;
    std::optional<uid_t> ownerOf (const juce::File& path) const;
    bool isOwnedByRequesterOrRoot (const juce::File& path) const;

    Facts facts;
};

} // namespace Quelm
