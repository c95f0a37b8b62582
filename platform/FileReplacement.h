#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Writes the text (UTF-8, no BOM) as the file's whole new content.

    The text goes to a new file beside the target, is synced, and is renamed
    over the target, so a reader or a crash sees either the old or the new
    content, never a part of it. The replacement keeps the old file's
    permissions (and owner, where allowed); a symbolic link stays a link and
    its target is replaced. Where the folder allows no new file, the target is
    overwritten in place instead. Missing parent folders are created.
    Below the user's home the file is reached by descriptor through folders
    of the user's own (see UsersFolder), never elsewhere: a link there is
    replaced by the file, and a new file is the user's alone (0600).
    Returns false when the text could not be written.
*/
bool overwriteFileWithText (const juce::File& target, const juce::String& text);

} // namespace platform
