#include "platform/FileReplacement.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    void syncFolder (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    enum class Outcome
    {
        written,
        failed,
        notPossible
    };

    Outcome replaceAtomically (const juce::File& target, const char* data, size_t size, bool syncToDisk)
    {
        const auto folder = target.getParentDirectory();
        struct stat old
        {
        };
        const bool existed = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0;

        juce::File temp;
        int fd = -1;

        for (int attempt = 0; attempt < 20 && fd < 0; ++attempt)
        {
            temp = folder.getChildFile ("." + target.getFileName() + ".tmp-"
                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (fd < 0 && errno != EEXIST)
                return Outcome::notPossible;
        }

        if (fd < 0)
            return Outcome::notPossible;

        if (existed)
        {
            // Settings shared by all users must stay readable and writable
            // for them after the replacement.
            if (::fchown (fd, old.st_uid, old.st_gid) != 0)
            {
            }
            ::fchmod (fd, old.st_mode & 07777);
        }

        const bool ok = writeAll (fd, data, size) && (! syncToDisk || ::fsync (fd) == 0);
        ::close (fd);

        if (! ok)
        {
            temp.deleteFile();
            return Outcome::failed;
        }

        if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            temp.deleteFile();
            return Outcome::notPossible;
        }

        if (syncToDisk)
            syncFolder (folder);

        return Outcome::written;
    }

    bool overwriteInPlace (const juce::File& target, const char* data, size_t size)
    {
        target.create();

        juce::FileOutputStream out (target, 16384);

        if (out.failedToOpen())
            return false;

        out.setPosition (0);
        const bool ok = out.write (data, size);
        out.flush();

        return ok && out.truncate().wasOk() && out.getStatus().wasOk();
    }
} // namespace

bool overwriteFileWithText (const juce::File& file, const juce::String& text)
{
    if (file == juce::File())
        return false;

    auto target = file;

    if (target.isSymbolicLink())
        target = target.getLinkedTarget();

    if (target.isDirectory())
        return false;

    target.getParentDirectory().createDirectory();

    const char* data = text.toRawUTF8();
    const size_t size = text.getNumBytesAsUTF8();

    switch (replaceAtomically (target, data, size, true))
    {
        case Outcome::written: return true;
        case Outcome::failed: return false;
        case Outcome::notPossible: break;
    }

    return overwriteInPlace (target, data, size);
}

bool replaceFileContent (const juce::File& target, const void* data, size_t size)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    return replaceAtomically (target, static_cast<const char*> (data), size, false) == Outcome::written;
}

} // namespace platform
