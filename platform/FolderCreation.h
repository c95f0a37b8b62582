#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace platform
{

/** Creates a folder and its missing parents by descriptor (FolderHandle),
    never in another user's folder nor through another user's link; below
    the user's home only where the home is the user's own (UsersFolder).
    Unlike juce::File::createDirectory it does not fail when another thread
    or process creates one of them at the same moment. The parents get mode
    0755 and the folder itself leafMode, whatever the umask; an existing
    folder keeps its mode. True when the folder is there to use afterwards. */
bool createFolderTree (const juce::File& folder, mode_t leafMode = 0755);

} // namespace platform
