/*
 * Makes a folder and its parents, choosing the way by place: UsersFolder at or below the home, a
 * plain open for the root, and FolderHandle elsewhere.
 */
#include "platform/FolderCreation.h"

#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/UsersFolder.h"

#include <unistd.h>

namespace platform
{

bool createFolderTree (const juce::File& folder, mode_t leafMode)
{
    const auto path = folder.getFullPathName();

    if (! path.startsWithChar ('/'))
        return false;

    // Below the home, only through folders of the user's own.
    const auto home = Locations::userHome();

    if (folder == home || folder.isAChildOf (home))
        return UsersFolder::openInHome (folder == home ? juce::String() : folder.getRelativePathFrom (home), leafMode).isValid();

    if (folder.getParentDirectory() == folder)
        return FolderHandle::open (path, ::geteuid()).isValid();

    // The work takes two steps because create gives one mode to whatever it makes: the parents get
    // 0755 first, then the last folder gets leafMode.
    const auto above = FolderHandle::create (folder.getParentDirectory().getFullPathName(), 0755, ::geteuid());
    return above.isValid() && above.createFolder (folder.getFileName(), leafMode).isValid();
}

} // namespace platform
