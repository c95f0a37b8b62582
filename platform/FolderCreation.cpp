#include "platform/FolderCreation.h"

#include <sys/stat.h>

namespace platform
{

namespace
{
    bool createLevel (const juce::File& folder, mode_t mode, int depthLeft)
    {
        if (folder.isDirectory())
            return true;

        const auto parent = folder.getParentDirectory();
        if (parent == folder || depthLeft <= 0 || ! createLevel (parent, 0755, depthLeft - 1))
            return false;

        // EEXIST included: someone else was quicker, which is just as good.
        ::mkdir (folder.getFullPathName().toRawUTF8(), mode);
        return folder.isDirectory();
    }
} // namespace

bool createFolderTree (const juce::File& folder, mode_t leafMode)
{
    return folder.getFullPathName().startsWithChar ('/') && createLevel (folder, leafMode, 256);
}

} // namespace platform
