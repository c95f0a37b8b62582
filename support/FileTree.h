#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{
class FolderHandle;
}

namespace Quelm
{

/** Whole folder trees counted and copied without ever going through a link:
    a link is counted and copied as the link itself, so nothing outside the
    tree is read or written.

    Copies and moves work between open folders, every entry below them
    opened relative to its open folder, never by its full path. A count
    starts from a path, which may lead through a link (a library folder that
    the user keeps on another drive).
*/
class FileTree
{
public:
    /** Entries at every depth below the folder that are not folders (files,
        links and anything else); 0 when the folder cannot be read.
        shouldStop, asked before each entry, ends the count early with -1. */
    static juce::int64 countFiles (const juce::File& folder, const std::function<bool()>& shouldStop = nullptr);

    /** What a copy does with a file or link that has an entry's name already. */
    enum class Existing
    {
        replace,
        keep // an identical one counts as copied; any other fails the copy
    };

    /** Copies a file, a link or a whole folder from one open folder to
        another, keeping the permission bits, the modification times and
        every link as a link. A folder merges into a folder that is already
        there; a file replaces a file or link of the same name, written beside
        it first and renamed into place, so no half-written file ever carries
        the name, unless existingFiles says to keep it. A folder is never
        copied into itself.

        Made for folders that other users can write: nothing another user
        owns at a destination name is replaced, written into or followed (a
        folder of another user's, or any link, in a folder's place fails the
        copy), and no name is reached through a link. What belongs to another
        user in the source stays out of the copy, with a line in the log. The
        destination folder's user is the one the work is for.

        shouldStop, asked before each entry, ends the copy early with a
        failure. The result names the first entry that failed and why. */
    static juce::Result copy (const platform::FolderHandle& sourceFolder, const juce::String& sourceName,
        const platform::FolderHandle& destinationFolder, const juce::String& destinationName,
        const std::function<bool()>& shouldStop = nullptr, Existing existingFiles = Existing::replace);

    /** Whether anything is at the path, a link that leads nowhere included. */
    static bool isTaken (const juce::File& entry);

    /** Removes the user's own file, link (itself) or empty folder at the
        path, its folder reached by descriptor from "/" as platform::FolderHandle
        allows: never through another user's link, and another user's entry
        stays. True when nothing has the name any more; whyNot says why not. */
    static bool removeEntry (const juce::File& entry, uid_t user, juce::String* whyNot = nullptr);

    enum class MoveResult
    {
        moved,
        taken, // something else has the destination's name; both stay
        failed
    };

    /** Renames the user's own entry from one open folder to another, never
        replacing anything there: a file, folder or link of that name stays,
        and so does the entry. An entry of another user's fails, and whyNot
        says so. Another file system gets a copy by descriptor, then the
        entry goes. */
    static MoveResult moveWithoutReplacing (const platform::FolderHandle& sourceFolder, const juce::String& sourceName,
        const platform::FolderHandle& destinationFolder, const juce::String& destinationName, juce::String* whyNot = nullptr);

    /** The path with every link of its existing part resolved, so that two
        names of one entry compare equal; the part that does not exist yet
        is kept as it is. */
    static juce::File resolved (const juce::File& entry);

    enum class Placement
    {
        apart,
        same,   // one entry, whatever the names
        inside, // the entry lies below the other one
        around  // the entry holds the other one
    };

    /** Where the entry lies from the other one, links resolved: the rule for
        moves that must never go into, around or onto their own source. */
    static Placement placementOf (const juce::File& entry, const juce::File& other);

private:
    FileTree() = delete;
};

} // namespace Quelm
