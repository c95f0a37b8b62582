#pragma once

#include "platform/Descriptor.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace platform
{

/** Opens an existing file for reading where another user may have put
    something else under its name: a link in the last name is not followed,
    and a pipe or a device there is refused without waiting for a writer
    (opened without blocking, then checked to be a plain file). The file
    reads as usual once open.

    Links keep working in the user's own folders, which nobody else can
    write: only what others can plant is refused.
*/
class RegularFile
{
public:
    /** The plain file at the name in an open folder, never through a link;
        invalid, with errno set, when anything else is there. */
    static Descriptor openIn (int folder, const char* name);

    /** The plain file at the path. A link in its last name is followed
        only when the folder that holds it belongs to the user or root and
        nobody else can add names to it. */
    static Descriptor open (const juce::String& path);

    /** The plain file at the path, never through a link in its last name. */
    static Descriptor openWithoutLink (const juce::String& path);

    /** Every byte from the file's current position, at most maxBytes of
        them; none when a read fails or there are more (errno EFBIG). */
    static std::optional<std::string> readAll (int fd, size_t maxBytes);

    /** Whether two open plain files hold the same bytes, read from their
        starts in pieces (a sample can be larger than the memory one would
        spend on it). */
    static bool haveSameContent (int a, int b);

    /** Whether someone other than the user and root can add names to the
        open folder (a sticky bit still lets them add new ones), as the trust
        rule sees it. */
    static bool isOpenToOthers (int folder);

private:
    static Descriptor open (const juce::String& path, bool followLink);

    RegularFile() = delete;
};

} // namespace platform
