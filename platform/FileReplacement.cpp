#include "platform/FileReplacement.h"

#include "platform/ReplacementFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    enum class Outcome
    {
        written,
        failed,
        notPossible
    };

    Outcome replaceAtomically (const juce::File& target, const char* data, size_t size)
    {
        struct stat old
        {
        };
        const bool existed = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0;

        ReplacementFile replacement (target);

        if (! replacement.create (0644))
            return Outcome::notPossible;

        if (existed)
        {
            // Settings shared by all users must stay readable and writable
            // for them after the replacement.
            const auto fd = replacement.getDescriptor();

            if (::fchown (fd, old.st_uid, old.st_gid) != 0)
            {
            }
            ::fchmod (fd, old.st_mode & 07777);
        }

        if (! (replacement.write (data, size) && replacement.sync()))
            return Outcome::failed;

        return replacement.commit() ? Outcome::written : Outcome::notPossible;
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

    switch (replaceAtomically (target, data, size))
    {
        case Outcome::written: return true;
        case Outcome::failed: return false;
        case Outcome::notPossible: break;
    }

    return overwriteInPlace (target, data, size);
}

} // namespace platform
