/*
 * Opens and reads files by descriptor, so that checks and reads concern the same open file
 * whatever happens to its name. Opening gives a descriptor for a plain file or an invalid one; the
 * two readers take descriptors directly.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform
{

namespace
{
    constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

    /** The descriptor when it is a plain file, made blocking again for the reads. */
    Descriptor keepIfRegular (Descriptor file)
    {
        struct stat info
        {
        };

        if (! file.isValid())
            return file;

        if (::fstat (file.get(), &info) != 0)
            return {};

        if (! S_ISREG (info.st_mode))
        {
            errno = EINVAL;
            return {};
        }

        const int flags = ::fcntl (file.get(), F_GETFL);

        if (flags < 0 || ::fcntl (file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return {};

        return file;
    }
} // namespace

Descriptor RegularFile::openIn (int folder, const char* name)
{
    return keepIfRegular (Descriptor (::openat (folder, name, readFlags | O_NOFOLLOW)));
}

std::optional<std::string> RegularFile::readAll (int fd, size_t maxBytes)
{
    std::string bytes;
    char buffer[4096];

    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return {};

        // Checked before appending, so no more than maxBytes is kept. With a limit of 5000 and
        // full reads, a 6000-byte file fails at the second read (4096 + 1904), while one of
        // exactly 5000 passes.
        if (bytes.size() + (size_t) got > maxBytes)
        {
            errno = EFBIG;
            return {};
        }

        if (got == 0)
            return bytes;

        bytes.append (buffer, (size_t) got);
    }
}

bool RegularFile::haveSameContent (int a, int b)
{
    struct stat infoA
    {
    };
    struct stat infoB
    {
    };

    if (::fstat (a, &infoA) != 0 || ::fstat (b, &infoB) != 0 || ! S_ISREG (infoA.st_mode) || ! S_ISREG (infoB.st_mode)
        || infoA.st_size != infoB.st_size)
        return false;

    std::vector<char> bytesA (64 * 1024), bytesB (bytesA.size());

    // pread takes its own offset and leaves both file positions alone. With full reads, 150000
    // bytes are compared as 65536, 65536 and 18928; two empty files skip the loop and count as
    // equal.
    for (off_t offset = 0; offset < infoA.st_size;)
    {
        const auto n = ::pread (a, bytesA.data(), bytesA.size(), offset);

        if (n < 0 && errno == EINTR)
            continue;

        // Zero bytes here means the file has shrunk since fstat.
        if (n <= 0 || ::pread (b, bytesB.data(), (size_t) n, offset) != n
            || std::memcmp (bytesA.data(), bytesB.data(), (size_t) n) != 0)
            return false;

        offset += n;
    }

    return true;
}

} // namespace platform
