#include "support/SharedFolder.h"

#include "platform/Locations.h"
#include "platform/UsersFolder.h"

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

platform::FolderHandle SharedFolder::openTop (juce::String* whyNot)
{
    const auto above = openAbove (true, whyNot);

    if (! above.isValid())
        return {};

    if (auto top = above.openFolder (getPath().getFileName()); top.isValid())
        return top;

    if (! sharedFolderKeepsEntries (above, whyNot))
        return {};

    return above.createFolder (getPath().getFileName(), folderMode, whyNot);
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
