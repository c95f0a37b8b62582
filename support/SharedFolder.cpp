#include "support/SharedFolder.h"

#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "platform/UsersFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    void sharedFolderSay (juce::String* whyNot, const juce::String& text)
    {
        if (whyNot != nullptr)
            *whyNot = text;
    }

    bool sharedFolderKeepsEntries (const platform::FolderHandle& folder, juce::String* whyNot)
    {
        if (folder.keepsEntriesForTheirOwners())
            return true;

        sharedFolderSay (whyNot, folder.getPath().quoted() + " or a folder above it can be changed by other users");
        return false;
    }

    /** The folder that holds the maker's folder ("Users/Shared"), made when
        missing only in a root of the user's own: in one that others can
        write, it is used only as root's. */
    platform::FolderHandle openAbove (bool create, juce::String* whyNot)
    {
        return platform::UsersFolder::openShared (create, whyNot);
    }
} // namespace

juce::File SharedFolder::getPath()
{
    return platform::Locations::commonDocuments().getChildFile ("Quelm");
}

bool SharedFolder::contains (const juce::File& folder)
{
    return folder == getPath() || folder.isAChildOf (getPath());
}

platform::FolderHandle SharedFolder::open (const juce::File& folder, bool create, juce::String* whyNot)
{
    const auto base = getPath().getParentDirectory();

    if (! contains (folder))
    {
        sharedFolderSay (whyNot, folder.getFullPathName().quoted() + " is not in " + getPath().getFullPathName().quoted());
        return {};
    }

    auto current = openAbove (create, whyNot);

    // One name at a time: nothing is made in a folder that is not to be trusted.
    for (const auto& name : juce::StringArray::fromTokens (folder.getRelativePathFrom (base), "/", ""))
    {
        if (! current.isValid() || ! sharedFolderKeepsEntries (current, whyNot))
            return {};

        current = create ? current.createFolder (name, folderMode, whyNot) : current.openFolder (name, whyNot);
    }

    if (! current.isValid() || ! sharedFolderKeepsEntries (current, whyNot))
        return {};

    return current;
}

platform::FolderHandle SharedFolder::makeClosed (const juce::File& folder, juce::String* whyNot)
{
    const auto above = folder != getPath() ? open (folder.getParentDirectory(), true, whyNot) : platform::FolderHandle();
    const auto name = folder.getFileName();

    if (! above.isValid() || ! platform::FolderHandle::isPlainName (name))
        return {};

    // Made here rather than by createFolder, which takes a folder that is
    // there already: only one this call made is closed to everyone else.
    if (::mkdirat (above.get(), name.toRawUTF8(), privateMode) != 0)
    {
        const auto error = errno;
        sharedFolderSay (whyNot, folder.getFullPathName().quoted() + ": " + juce::String (std::strerror (error)));
        errno = error;
        return {};
    }

    auto made = above.openFolder (name, whyNot);
    struct stat info
    {
    };

    if (made.isValid())
        info = made.status();

    // Whatever the umask; and only the one made here (a sticky folder keeps
    // it from being swapped, but a folder of the user's own might not be).
    if (! made.isValid() || info.st_uid != ::geteuid() || ::fchmod (made.get(), privateMode) != 0)
    {
        sharedFolderSay (whyNot, folder.getFullPathName().quoted() + " was replaced while it was being made");
        errno = EPERM;
        return {};
    }

    return made;
}

bool SharedFolder::openUp (const platform::FolderHandle& folder, juce::String* whyNot)
{
    if (folder.isValid() && ::fchmod (folder.get(), folderMode) == 0)
        return true;

    sharedFolderSay (whyNot, folder.getPath().quoted() + " cannot be opened to all users: " + juce::String (std::strerror (errno)));
    return false;
}

platform::FolderHandle SharedFolder::openTop (juce::String* whyNot)
{
    const auto above = openAbove (true, whyNot);

    if (! above.isValid())
        return {};

    // Whoever made it would own what every other user keeps in it: where
    // others can write the folder above (a root shared by several users),
    // only root's folder serves them all, and only root's run makes it.
    if (const auto existing = above.statOf (getPath().getFileName());
        ! above.isTrusted() && (::geteuid() != 0 || (existing.has_value() && existing->st_uid != 0)))
        return openPrepared (above, whyNot);

    if (auto top = above.openFolder (getPath().getFileName()); top.isValid())
        return top;

    if (! sharedFolderKeepsEntries (above, whyNot))
        return {};

    return above.createFolder (getPath().getFileName(), folderMode, whyNot);
}

juce::String SharedFolder::prepareCommand()
{
    return "sudo install -d -o root -g root -m 1777 " + getPath().getFullPathName().quoted();
}

platform::FolderHandle SharedFolder::openPrepared (const platform::FolderHandle& above, juce::String* whyNot)
{
    const auto name = getPath().getFileName();
    const auto path = getPath().getFullPathName().quoted();
    const auto info = above.statOf (name);
    juce::String why;

    if (! info.has_value())
        why = path + " is missing";
    else if (S_ISDIR (info->st_mode) && info->st_uid != 0)
        why = path + " is another user's (" + platform::TrustRule::ownerNameOf (*info) + ")";
    else if (! S_ISDIR (info->st_mode))
        why = path + " is not a folder (it belongs to " + platform::TrustRule::ownerNameOf (*info) + ")";
    else if ((info->st_mode & 07777) != folderMode)
        why = path + " is root's but not open to all users with the sticky bit";
    else if (auto top = above.openFolder (name, &why); top.isValid() && sharedFolderKeepsEntries (top, &why))
        return top;

    const auto remove = info.has_value() && ! S_ISDIR (info->st_mode) ? "sudo rm " + path + " && " : juce::String();
    sharedFolderSay (whyNot, why + "; where several users share the root, an administrator prepares it for them all, root's with mode 1777: "
                                 + remove + prepareCommand() + " (see the README)");
    return {};
}

platform::FolderHandle SharedFolder::openUserFolder (const juce::File& folder, bool create, juce::String* whyNot)
{
    if (contains (folder))
        return open (folder, create, whyNot);

    const auto path = folder.getFullPathName();
    auto handle = create ? platform::FolderHandle::create (path, 0755, ::geteuid(), whyNot)
                         : platform::FolderHandle::open (path, ::geteuid(), whyNot);

    if (! handle.isValid() || ! sharedFolderKeepsEntries (handle, whyNot))
        return {};

    return handle;
}

bool SharedFolder::makeUserFolder (const juce::File& folder, juce::String* whyNot)
{
    return openUserFolder (folder, true, whyNot).isValid();
}

} // namespace Quelm
