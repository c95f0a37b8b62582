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
*/
class RegularFile
{
public:
    /** The plain file at the name in an open folder, never through a link;
        invalid, with errno set, when anything else is there. */
    static Descriptor openIn (int folder, const char* name);

    /** Every byte from the file's current position, at most maxBytes of
        them; none when a read fails or there are more (errno EFBIG). */
    static std::optional<std::string> readAll (int fd, size_t maxBytes);

    /** Whether two open plain files hold the same bytes, read from their
        starts in pieces (a sample can be larger than the memory one would
        spend on it). */
    static bool haveSameContent (int a, int b);

private:
    RegularFile() = delete;
};

} // namespace platform
