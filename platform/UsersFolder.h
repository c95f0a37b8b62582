#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace platform
{

/** "Users" below the root, the user's stand-in home in it and the shared
    folder for all users, reached by descriptor from "/".

    In a root of the user's own (the default, below the real home) the
    folders are made as needed. In a root that others can write, "Users" and
    "Users/Shared" are never made by one user's run: whoever owned them could
    rename or delete what the others keep there. They are used only when root
    owns them and they keep entries for their owners (as 01777 does); the
    administrator prepares them.

    The home and everything the program keeps below it (application data,
    caches, logs, the instance lock) is the user's own (root's for root):
    writable by nobody else and reached through folders that only the user or
    root can change. Anything else is refused with a reason naming the entry
    and, for another user's, its owner.
*/
class UsersFolder
{
public:
    /** The mode of a home the program makes: the user's alone. */
    static constexpr mode_t homeMode = 0700;

    /** "Users" in the root, made when missing and asked in a root of the
        user's own; invalid, with why, otherwise. */
    static FolderHandle openUsers (bool create, juce::String* whyNot = nullptr);

    /** "Users/Shared", made (0755) as openUsers does "Users". */
    static FolderHandle openShared (bool create, juce::String* whyNot = nullptr);

    /** A folder below the user's home ("Library/Caches"; empty for the home
        itself). With a mode, each missing folder is made: the home with
        homeMode, those on the way 0755 and the last with the mode. Invalid,
        with why, unless the home and each folder on the way to the last is
        the user's to trust. */
    static FolderHandle openInHome (const juce::String& relativePath, std::optional<mode_t> mode,
        juce::String* whyNot = nullptr);

    /** A folder for the user's eyes alone: below the home as openInHome
        does, elsewhere reached by FolderHandle (missing folders on the way
        made 0755); made with the mode when missing, and closed to group and
        others when it is the user's. Invalid, with why, unless it is the
        user's to trust. */
    static FolderHandle openPrivate (const juce::File& folder, mode_t mode, juce::String* whyNot = nullptr);

    /** What an administrator must prepare in a root that others can write. */
    static juce::String whatToPrepare();

    /** Removes the user's own file by descriptor: below the home only through
        folders of the user's own, elsewhere as the trust rule allows. */
    static bool removeOwnFile (const juce::File& file);

private:
    UsersFolder() = delete;
};

} // namespace platform
