#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace Quelm
{

/** The maker's folder in the shared folder for all users ("/Users/Shared/Quelm")
    and the folders the program keeps in it: the families' folders and the
    default user content.

    Everything is reached by FolderHandle from "/", never through a link of
    another user, and made with exact modes whatever the umask. Nothing is
    made or written in a folder that someone other than the user and root
    could change: one that another user owns, or that others can write
    without the sticky bit, or that lies below such a folder.
*/
class SharedFolder
{
public:
    /** "Quelm" in the shared folder for all users. */
    static juce::File getPath();

    /** Whether the folder is the maker's folder or lies below it. */
    static bool contains (const juce::File& folder);

    /** The folders the program makes in it: open to all, and sticky, so that
        each user's entries stay their own. */
    static constexpr mode_t folderMode = 01777;

    /** A folder made for all while it is being filled with what must be the user's. */
    static constexpr mode_t privateMode = 0700;

    /** The folders above it that the program makes when they are missing. */
    static constexpr mode_t aboveMode = 0755;

    /** A new folder at the path below the maker's folder, made private to
        this user (0700) so that nothing of anyone else's can get into it
        before it is opened up with openUp; invalid, with errno EEXIST, when
        something is at its name already. */
    static platform::FolderHandle makeClosed (const juce::File& folder, juce::String* whyNot = nullptr);

    /** Opens a folder made by makeClosed to all (folderMode), through its handle. */
    static bool openUp (const platform::FolderHandle& folder, juce::String* whyNot = nullptr);

    /** The folder at the path, the maker's folder or one below it, made with
        folderMode where it is missing when asked; invalid, with why, when the
        way to it or the folder itself is not the user's to trust. */
    static platform::FolderHandle open (const juce::File& folder, bool create, juce::String* whyNot = nullptr);

    /** The maker's folder itself, made when missing; it may be another
        user's (it is open to all), but it is never reached through another
        user's link nor made in a folder that others could swap. Where others
        can write the folder above (a root shared by several users), a run
        of a user other than root takes it only as the administrator
        prepares it (root's, 01777), and says how otherwise. */
    static platform::FolderHandle openTop (juce::String* whyNot = nullptr);

    /** The command with which an administrator prepares the maker's folder. */
    static juce::String prepareCommand();

    /** A folder for user content, made when missing and asked: in the maker's
        folder as open does, elsewhere with mode 0755 and never through
        another user's link. Invalid, with why, unless it keeps entries for
        their owners: another user's folder, or one below a folder that
        others could swap, is not the user's to fill. */
    static platform::FolderHandle openUserFolder (const juce::File& folder, bool create, juce::String* whyNot = nullptr);

    /** Makes a folder for user content as openUserFolder does; false when it
        is not there to use. */
    static bool makeUserFolder (const juce::File& folder, juce::String* whyNot = nullptr);

private:
    SharedFolder() = delete;

    static platform::FolderHandle openPrepared (const platform::FolderHandle& above, juce::String* whyNot);
};

} // namespace Quelm
