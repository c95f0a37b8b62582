/*
 * Keeps one folder handle open between calls, so that work on neighbouring entries skips the walk
 * down the path. open, create and, through open, removeEntry all go by way of reach, which
 * replaces the kept handle when another path is asked for. The returned reference is to that
 * shared handle, so it shows a different folder after a later call.
 */
#include "platform/LastOpenFolder.h"

#include <cerrno>
#include <sys/stat.h>

namespace Quelm
{

LastOpenFolder::LastOpenFolder (uid_t userToUse) : user (userToUse)
{
}

const platform::FolderHandle& LastOpenFolder::open (const juce::String& path, juce::String* whyNot)
{
    return reach (path, {}, whyNot);
}

const platform::FolderHandle& LastOpenFolder::create (const juce::String& path, mode_t mode, juce::String* whyNot)
{
    return reach (path, mode, whyNot);
}

void LastOpenFolder::keepBase (const platform::FolderHandle& base)
{
    heldBase = base.isValid() ? base.duplicate() : platform::FolderHandle();
    // The kept folder may have been reached by another way than the new base, so the next call has
    // to walk again.
    release();
}

void LastOpenFolder::release()
{
    kept = {};
    keptPath.clear();
}

const platform::FolderHandle& LastOpenFolder::reach (const juce::String& path, std::optional<mode_t> createMode,
    juce::String* whyNot)
{
    struct stat held
    {
    };
    struct stat named
    {
    };

    // Device and inode together identify a folder, so a path that now leads elsewhere fails the
    // comparison even though its text is the same.
    if (path == keptPath && kept.isValid() && ::fstat (kept.get(), &held) == 0 && ::stat (path.toRawUTF8(), &named) == 0
        && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return kept;

    const auto& base = heldBase.getPath();
    // With the base "/a/b", "/a/b/c/d" gives "c/d", while "/a/bc" gives nothing, because the added
    // "/" keeps a mere common prefix from matching.
    const auto below = heldBase.isValid() && path.startsWith (base.trimCharactersAtEnd ("/") + "/")
                           ? path.substring (base.length()).trimCharactersAtStart ("/")
                           : juce::String();

    if (heldBase.isValid() && path == base)
        kept = heldBase.duplicate();
    else if (below.isNotEmpty())
        kept = createMode.has_value() ? heldBase.createFolder (below, *createMode, whyNot) : heldBase.openFolder (below, whyNot);
    else
        kept = createMode.has_value() ? platform::FolderHandle::create (path, *createMode, user, whyNot)
                                      : platform::FolderHandle::open (path, user, whyNot);

    keptPath = kept.isValid() ? path : juce::String();
    return kept;
}

bool LastOpenFolder::removeEntry (const juce::File& entry, juce::String* whyNot)
{
    juce::String why;
    const auto& folder = open (entry.getParentDirectory().getFullPathName(), &why);
    const auto name = entry.getFileName();

    if (folder.isValid())
    {
        // An entry that is already gone counts as removed. errno is read straight after statOf,
        // and a call put between them could change it.
        if (folder.remove (name, &why) || (! folder.statOf (name).has_value() && errno == ENOENT))
            return true;
    }
    else if (struct stat info; ::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
    {
        // Nothing there, whichever way the path leads: nothing to remove.
        return true;
    }

    if (whyNot != nullptr)
        *whyNot = why;

    return false;
}

} // namespace Quelm
