#pragma once

#include "platform/Descriptor.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform
{

/** An open folder, and what the program does in it, for folders that other
    users of the machine may write: the shared folder, library folders and
    everything below them.

    Every name is resolved from an open folder one at a time, and only
    folders of the user or root are entered: another user's folder at a name
    on the way makes the call fail with a reason naming it and its owner. A
    link is followed only when the user or root made it, it has no other
    name and it does not lie in a folder that others can write without the
    sticky bit; a link's target is never made. Any other link, a missing
    name, a name too long for one path or a file where a folder should be
    makes the call fail with a reason. What other users own in the folders
    reached may still be listed and read; nothing is done to it: it is not
    opened for writing, removed, renamed away or changed in mode (in a folder
    open to all without the sticky bit, where anyone may replace anything, a
    new file may still be renamed over it). A file with more than one name is
    never opened up to others. Folders the program makes get exactly the mode
    asked for, whatever the umask.

    "The user" is the one the work is done for (the requester in a run with
    administrator rights); root counts as the user throughout.
*/
class FolderHandle
{
public:
    struct Entry
    {
        std::string name;
        struct stat info;
    };

    FolderHandle() = default;
    FolderHandle (FolderHandle&&) noexcept = default;
    FolderHandle& operator= (FolderHandle&&) noexcept = default;

    /** The folder at an absolute path, reached from "/". */
    static FolderHandle open (const juce::String& path, uid_t user, juce::String* whyNot = nullptr);

    /** The same, making each missing folder on the way with the mode. */
    static FolderHandle create (const juce::String& path, mode_t mode, uid_t user, juce::String* whyNot = nullptr);

    bool isValid() const noexcept { return fd.isValid(); }
    int get() const noexcept { return fd.get(); }
    const juce::String& getPath() const noexcept { return path; }
    uid_t getUser() const noexcept { return user; }

    /** The folder's status now; all zero when it cannot be read. */
    struct stat status() const;

    /** Whether no one but the user and root could have swapped anything on
        the way here, and no one else can change this folder. */
    bool isTrusted() const;

    /** Whether what this folder holds counts for its owners: trusted, or
        reached the trusted way and sticky. */
    bool keepsEntriesForTheirOwners() const;

    /** A folder below this one ("a" or "a/b"); names are never "", "." or "..". */
    FolderHandle openFolder (const juce::String& relativePath, juce::String* whyNot = nullptr) const;

    /** The same, making each missing folder with the mode. */
    FolderHandle createFolder (const juce::String& relativePath, mode_t mode, juce::String* whyNot = nullptr) const;

    /** The plain file at a name to read, without waiting on a pipe or a
        device; links as the rule allows. */
    Descriptor openFile (const juce::String& name, juce::String* whyNot = nullptr) const;

    /** The user's own plain file at a name to write, never through a link;
        emptied first when truncate is set. */
    Descriptor openFileToWrite (const juce::String& name, bool truncate, juce::String* whyNot = nullptr) const;

    /** A new file at a name that nothing holds yet, with exactly the mode. */
    Descriptor createFile (const juce::String& name, mode_t mode, juce::String* whyNot = nullptr) const;

    /** The status of the entry at a name, itself and not what a link leads to. */
    std::optional<struct stat> statOf (const juce::String& name) const;

    /** Everything in the folder but "." and "..", each with its own status. */
    std::vector<Entry> list() const;

    /** Whether a new file may take the name's place by rename. */
    bool mayReplace (const juce::String& name, juce::String* whyNot = nullptr) const;

    /** Moves the user's own entry to a name in a folder, maybe this one. */
    bool rename (const juce::String& from, const FolderHandle& destination, const juce::String& to,
        juce::String* whyNot = nullptr) const;

    /** Removes the user's own file, link or empty folder; a link goes itself. */
    bool remove (const juce::String& name, juce::String* whyNot = nullptr) const;

    /** Removes an entry with all it holds that is the user's, never through a
        link; false when something stayed. */
    bool removeTree (const juce::String& name, juce::String* whyNot = nullptr) const;

    /** Sets the mode of the user's own file or folder at a name. */
    bool setMode (const juce::String& name, mode_t mode, juce::String* whyNot = nullptr) const;

    /** Another handle to the same folder. */
    FolderHandle duplicate() const;

    /** Whether a name is one name that stays in its folder. */
    static bool isPlainName (const juce::String& name);

private:
    FolderHandle (Descriptor, juce::String, uid_t, bool);

    static FolderHandle fromTop (const juce::String& path, std::optional<mode_t> createMode, uid_t user,
        juce::String* whyNot);

    /** statOf, with the reason when there is nothing at the name. */
    std::optional<struct stat> entryOf (const juce::String& name, juce::String* whyNot) const;

    FolderHandle resolveFolder (const juce::StringArray& names, std::optional<mode_t> createMode, juce::String* whyNot) const;

    Descriptor fd;
    juce::String path;
    uid_t user = 0;
    bool trustedWay = false;

public:
    //==============================================================================
    // For the permission repair, which runs with administrator rights for a
    // user: it follows no link at all, not even the user's or root's.

    /** The folder at an absolute path, reached from "/" without following any
        link, through folders that each keep their entries for their owners;
        invalid, with why, otherwise. */
    static FolderHandle openWithoutLinks (const juce::String& path, uid_t user, juce::String* whyNot = nullptr);

    /** The folder at a name in this one, when the name is no link. */
    FolderHandle openFolderWithoutLinks (const juce::String& name, juce::String* whyNot = nullptr) const;

private:
    JUCE_DECLARE_NON_COPYABLE (FolderHandle)
};

} // namespace platform
