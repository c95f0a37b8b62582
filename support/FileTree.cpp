#include "support/FileTree.h"

#include "platform/Descriptor.h"
#include "platform/FolderHandle.h"
#include "platform/LastOpenFolder.h"
#include "platform/RegularFile.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr size_t copyChunk = (size_t) 1 << 30;

    bool isDotOrDotDot (const char* name) noexcept
    {
        return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    }

    /** The entry's type without following it, asking the disk only when the
        folder listing does not say. */
    unsigned char typeOf (int folderFd, const dirent& entry) noexcept
    {
        if (entry.d_type != DT_UNKNOWN)
            return entry.d_type;

        struct stat info;

        if (::fstatat (folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return DT_UNKNOWN;

        return S_ISDIR (info.st_mode) ? DT_DIR : S_ISLNK (info.st_mode) ? DT_LNK
                                                                        : DT_REG;
    }

    /** Calls visit (folder descriptor, entry) for each entry of the open
        folder, which it takes over and closes, until visit returns false.
        False when the folder could not be listed or visit stopped. */
    template <typename Visitor>
    bool forEachEntry (int folderFd, Visitor&& visit)
    {
        auto* folder = ::fdopendir (folderFd);

        if (folder == nullptr)
        {
            ::close (folderFd);
            return false;
        }

        bool ok = true;

        while (auto* entry = ::readdir (folder))
        {
            if (isDotOrDotDot (entry->d_name))
                continue;

            if (! visit (::dirfd (folder), *entry))
            {
                ok = false;
                break;
            }
        }

        ::closedir (folder);
        return ok;
    }

    /** shouldStop, asked before each entry, ends the count and sets stopped. */
    juce::int64 countBelow (int folderFd, const std::function<bool()>& shouldStop, bool& stopped)
    {
        juce::int64 count = 0;

        forEachEntry (folderFd, [&] (int fd, const dirent& entry)
            {
                if (shouldStop != nullptr && shouldStop())
                    stopped = true;
                else if (typeOf (fd, entry) != DT_DIR)
                    ++count;
                else if (const int child = ::openat (fd, entry.d_name, folderFlags); child >= 0)
                    count += countBelow (child, shouldStop, stopped);

                return ! stopped;
            });

        return count;
    }

    /** Bytes from in to out at their current offsets until in ends: in the
        kernel where the two file systems allow it, else through a buffer. */
    bool copyData (int in, int out)
    {
        enum class Method
        {
            copyRange,
            sendFile,
            buffer
        } method = Method::copyRange;

        std::vector<char> buffer;

        for (;;)
        {
            ssize_t moved = 0;

            if (method == Method::copyRange)
            {
                moved = ::copy_file_range (in, nullptr, out, nullptr, copyChunk, 0);

                // Not between these two file systems (or not on this kernel):
                // nothing was copied, so the offsets are still where they were.
                if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM))
                {
                    method = Method::sendFile;
                    continue;
                }
            }
            else if (method == Method::sendFile)
            {
                moved = ::sendfile (out, in, nullptr, copyChunk);

                if (moved < 0 && (errno == EINVAL || errno == ENOSYS))
                {
                    method = Method::buffer;
                    continue;
                }
            }
            else
            {
                buffer.resize (256 * 1024);
                moved = ::read (in, buffer.data(), buffer.size());

                for (ssize_t written = 0; moved > 0 && written < moved;)
                {
                    const auto n = ::write (out, buffer.data() + written, (size_t) (moved - written));

                    if (n < 0 && errno != EINTR)
                        return false;

                    written += std::max<ssize_t> (n, 0);
                }
            }

            if (moved < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            if (moved == 0)
                return true;
        }
    }

    //==============================================================================
    /** Whether the open file and the plain file at the name hold the same bytes. */
    bool hasSameContent (int in, int folder, const char* name)
    {
        const auto other = platform::RegularFile::openIn (folder, name);
        return other.isValid() && platform::RegularFile::haveSameContent (in, other.get());
    }

    class Copier
    {
    public:
        /** user: whose entries at destination names may be replaced or
            merged into, and whose entries of the source are copied. */
        Copier (const std::function<bool()>& stop, FileTree::Existing existingFiles, uid_t user)
            : shouldStop (stop), keepExisting (existingFiles == FileTree::Existing::keep), owner (user)
        {
        }

        bool copyEntry (int fromFolder, const char* fromName, const juce::String& fromPath,
            int toFolder, const char* toName, const juce::String& toPath)
        {
            if (shouldStop != nullptr && shouldStop())
            {
                error = "stopped before " + fromPath;
                return false;
            }

            struct stat info;

            if (::fstatat (fromFolder, fromName, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return fail (fromPath, errno);

            // Not the user's to copy: a copy would be the user's own, and a
            // link of theirs would then be followed as the user's.
            if (! platform::TrustRule::isOwnedBy (info, owner))
            {
                Logging::logMessage ("Left " + quotedForLog (fromPath) + " where it is: it belongs to another user", LogLevel::warning);
                return true;
            }

            if (S_ISDIR (info.st_mode))
                return copyFolder (fromFolder, fromName, fromPath, toFolder, toName, toPath, info);

            // Anyone may have made another name of a link of root's; a copy
            // would be a single-name link that every later walk follows.
            if (S_ISLNK (info.st_mode) && info.st_nlink > 1)
            {
                Logging::logMessage ("Left " + quotedForLog (fromPath) + " where it is: it is a link with more than one name", LogLevel::warning);
                return true;
            }

            if (S_ISLNK (info.st_mode))
                return copyLink (fromFolder, fromName, fromPath, toFolder, toName, toPath, info);

            if (S_ISREG (info.st_mode))
                return copyFile (fromFolder, fromName, fromPath, toFolder, toName, toPath, info);

            error = fromPath + ": neither a file, a folder nor a link";
            return false;
        }

        juce::String error;

    private:
        bool fail (const juce::String& path, int code)
        {
            error = path + ": " + juce::String (std::strerror (code));
            return false;
        }

        bool inTheWay (const juce::String& path, const char* what)
        {
            error = path + ": " + what + " is in the way";
            return false;
        }

        static bool isInTheWay (int folder, const char* name, bool folderWanted)
        {
            struct stat existing;
            return ::fstatat (folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0
                   && S_ISDIR (existing.st_mode) != folderWanted;
        }

        /** Whether the entry at the name belongs to another user, who may
            then have put it there to have it written through or over. In a
            folder open to all without the sticky bit anyone may replace a
            file anyway; a folder is never merged into there either. */
        bool isAnotherUsersEntry (int folder, const char* name) const
        {
            struct stat existing;

            if (::fstatat (folder, name, &existing, AT_SYMLINK_NOFOLLOW) != 0 || platform::TrustRule::isOwnedBy (existing, owner))
                return false;

            return S_ISDIR (existing.st_mode) || ! platform::TrustRule::isOpenWithoutStickyBit (folder);
        }

        bool anotherUsers (const juce::String& path)
        {
            error = path + ": an entry of another user is in the way";
            return false;
        }

        /** A name beside the target that nothing carries yet. */
        static std::string spareName (const char* name, int attempt)
        {
            return "." + std::string (name) + ".moving-" + std::to_string (::getpid()) + "-" + std::to_string (attempt);
        }

        bool copyFile (int fromFolder, const char* fromName, const juce::String& fromPath,
            int toFolder, const char* toName, const juce::String& toPath, const struct stat& info)
        {
            // Checked again once open: what the name holds may have changed since.
            const auto in = platform::RegularFile::openIn (fromFolder, fromName);

            if (! in.isValid())
                return fail (fromPath, errno);

            if (isInTheWay (toFolder, toName, false))
                return inTheWay (toPath, "a folder");

            // A file that is there already is replaced only once the new one is whole.
            std::string writtenName (toName);
            int out = ::openat (toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            const bool replacing = out < 0 && errno == EEXIST;

            if (replacing && keepExisting)
                return hasSameContent (in.get(), toFolder, toName) || inTheWay (toPath, "another file");

            if (replacing && isAnotherUsersEntry (toFolder, toName))
                return anotherUsers (toPath);

            for (int attempt = 0; replacing && out < 0 && attempt < 100; ++attempt)
            {
                writtenName = spareName (toName, attempt);
                out = ::openat (toFolder, writtenName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

                if (out < 0 && errno != EEXIST)
                    break;
            }

            if (out < 0)
                return fail (toPath, errno);

            const struct timespec times[2] = { info.st_atim, info.st_mtim };
            bool ok = copyData (in.get(), out);

            // Some file systems (FAT, exFAT) keep no Unix permissions; the content counts.
            if (ok)
                ::fchmod (out, info.st_mode & 0777);

            ok = ok && ::futimens (out, times) == 0;
            int code = ok ? 0 : errno;

            if (::close (out) != 0 && ok)
            {
                ok = false;
                code = errno;
            }

            if (ok && replacing && ::renameat (toFolder, writtenName.c_str(), toFolder, toName) != 0)
            {
                ok = false;
                code = errno;
            }

            if (! ok)
            {
                ::unlinkat (toFolder, writtenName.c_str(), 0);
                return fail (toPath, code);
            }

            return true;
        }

        bool copyLink (int fromFolder, const char* fromName, const juce::String& fromPath,
            int toFolder, const char* toName, const juce::String& toPath, const struct stat& info)
        {
            std::vector<char> target ((size_t) info.st_size + 1);

            for (;;)
            {
                const auto length = ::readlinkat (fromFolder, fromName, target.data(), target.size());

                if (length < 0)
                    return fail (fromPath, errno);

                if ((size_t) length < target.size())
                {
                    target[(size_t) length] = 0;
                    break;
                }

                target.resize (target.size() * 2 + 64);
            }

            if (::symlinkat (target.data(), toFolder, toName) != 0)
            {
                if (errno != EEXIST)
                    return fail (toPath, errno);

                if (isInTheWay (toFolder, toName, false))
                    return inTheWay (toPath, "a folder");

                if (keepExisting)
                {
                    std::vector<char> existing (target.size() + 1);
                    const auto length = ::readlinkat (toFolder, toName, existing.data(), existing.size());

                    if (length >= 0 && (size_t) length == std::strlen (target.data())
                        && std::memcmp (existing.data(), target.data(), (size_t) length) == 0)
                        return true;

                    return inTheWay (toPath, "another entry");
                }

                if (isAnotherUsersEntry (toFolder, toName))
                    return anotherUsers (toPath);

                std::string spare;
                int result = -1;

                for (int attempt = 0; result != 0 && attempt < 100; ++attempt)
                {
                    spare = spareName (toName, attempt);
                    result = ::symlinkat (target.data(), toFolder, spare.c_str());

                    if (result != 0 && errno != EEXIST)
                        break;
                }

                if (result != 0)
                    return fail (toPath, errno);

                if (::renameat (toFolder, spare.c_str(), toFolder, toName) != 0)
                {
                    const int code = errno;
                    ::unlinkat (toFolder, spare.c_str(), 0);
                    return fail (toPath, code);
                }
            }

            const struct timespec times[2] = { info.st_atim, info.st_mtim };
            ::utimensat (toFolder, toName, times, AT_SYMLINK_NOFOLLOW);
            return true;
        }

        bool copyFolder (int fromFolder, const char* fromName, const juce::String& fromPath,
            int toFolder, const char* toName, const juce::String& toPath, const struct stat& info)
        {
            const int from = ::openat (fromFolder, fromName, folderFlags);

            if (from < 0)
                return fail (fromPath, errno);

            const bool created = ::mkdirat (toFolder, toName, 0700) == 0;

            // O_NOFOLLOW: a link in the target's place is never written through.
            const platform::Descriptor to (created || errno == EEXIST ? ::openat (toFolder, toName, folderFlags) : -1);

            if (to.get() < 0)
            {
                const int code = errno;
                ::close (from);

                struct stat existing;

                if ((code == ENOTDIR || code == ELOOP) && ::fstatat (toFolder, toName, &existing, AT_SYMLINK_NOFOLLOW) == 0)
                    return inTheWay (toPath, S_ISLNK (existing.st_mode) ? "a link" : "a file");

                return fail (toPath, code);
            }

            // Checked on what was opened: the name may have changed since.
            if (struct stat opened; ::fstat (to.get(), &opened) != 0 || ! platform::TrustRule::isOwnedBy (opened, owner))
            {
                ::close (from);
                return anotherUsers (toPath);
            }

            const bool ok = forEachEntry (from, [&] (int fd, const dirent& entry)
                {
                    // Copied by its bytes; only named as text, which they need not be.
                    const auto name = UntrustedText::escapedBytes (entry.d_name);
                    return copyEntry (fd, entry.d_name, fromPath + "/" + name, to.get(), entry.d_name, toPath + "/" + name);
                });

            if (! ok)
            {
                if (error.isEmpty())
                    error = fromPath + ": could not be read";

                return false;
            }

            // Last, since every entry made inside changed the folder's time.
            if (created)
            {
                const struct timespec times[2] = { info.st_atim, info.st_mtim };
                ::fchmod (to.get(), info.st_mode & 0777);
                ::futimens (to.get(), times);
            }

            return true;
        }

        const std::function<bool()>& shouldStop;
        const bool keepExisting;
        const uid_t owner;
    };

    /** Whether the open folder is the folder with that status or lies below
        it, going up through ".." as far as "/". */
    bool liesWithin (int folder, const struct stat& top)
    {
        struct stat info;
        platform::Descriptor here;

        for (int fd = folder; ::fstat (fd, &info) == 0; fd = here.get())
        {
            if (info.st_dev == top.st_dev && info.st_ino == top.st_ino)
                return true;

            platform::Descriptor above (::openat (fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat aboveInfo;

            // At "/", ".." is the folder itself.
            if (! above.isValid() || ::fstat (above.get(), &aboveInfo) != 0
                || (aboveInfo.st_dev == info.st_dev && aboveInfo.st_ino == info.st_ino))
                return false;

            here = std::move (above);
        }

        return false;
    }

    /** Two names of one entry: a folder, or a file with no second hard link
        (a hard link is a name of its own, which a rename may not drop). */
    bool isOneEntry (const struct stat& a, const struct stat& b) noexcept
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (S_ISDIR (a.st_mode) || a.st_nlink == 1);
    }
} // namespace

//==============================================================================
juce::int64 FileTree::countFiles (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool stopped = false;
    const auto count = fd < 0 ? 0 : countBelow (fd, shouldStop, stopped);
    return stopped ? -1 : count;
}

juce::Result FileTree::copy (const platform::FolderHandle& sourceFolder, const juce::String& sourceName,
    const platform::FolderHandle& destinationFolder, const juce::String& destinationName,
    const std::function<bool()>& shouldStop, Existing existingFiles)
{
    const auto from = sourceFolder.getPath() + "/" + sourceName;
    const auto to = destinationFolder.getPath() + "/" + destinationName;

    if (! sourceFolder.isValid() || ! destinationFolder.isValid() || ! platform::FolderHandle::isPlainName (sourceName)
        || ! platform::FolderHandle::isPlainName (destinationName))
        return juce::Result::fail (to + ": not a name in an open folder");

    // A folder copied into itself would meet its own copy as it goes.
    if (const auto info = sourceFolder.statOf (sourceName);
        info.has_value() && S_ISDIR (info->st_mode) && liesWithin (destinationFolder.get(), *info))
        return juce::Result::fail (to + ": inside " + from);

    Copier copier (shouldStop, existingFiles, destinationFolder.getUser());

    if (copier.copyEntry (sourceFolder.get(), sourceName.toRawUTF8(), from, destinationFolder.get(),
            destinationName.toRawUTF8(), to))
        return juce::Result::ok();

    return juce::Result::fail (copier.error);
}

bool FileTree::isTaken (const juce::File& entry)
{
    struct stat info;
    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0;
}

bool FileTree::removeEntry (const juce::File& entry, uid_t user, juce::String* whyNot)
{
    return LastOpenFolder (user).removeEntry (entry, whyNot);
}

FileTree::MoveResult FileTree::moveWithoutReplacing (const platform::FolderHandle& sourceFolder, const juce::String& sourceName,
    const platform::FolderHandle& destinationFolder, const juce::String& destinationName, juce::String* whyNot)
{
    const auto say = [whyNot] (const juce::String& text)
    {
        if (whyNot != nullptr)
            *whyNot = text;

        return MoveResult::failed;
    };

    const auto info = sourceFolder.statOf (sourceName);

    if (! info.has_value() || ! platform::FolderHandle::isPlainName (destinationName) || ! destinationFolder.isValid())
        return say (sourceName.quoted() + ": " + juce::String (std::strerror (errno)));

    if (! platform::TrustRule::isOwnedBy (*info, sourceFolder.getUser()))
        return say (sourceName.quoted() + " belongs to another user");

    if (::renameat2 (sourceFolder.get(), sourceName.toRawUTF8(), destinationFolder.get(), destinationName.toRawUTF8(),
            RENAME_NOREPLACE)
        == 0)
        return MoveResult::moved;

    const int code = errno;

    if (destinationFolder.statOf (destinationName).has_value())
        return MoveResult::taken;

    if (code == EXDEV)
    {
        if (const auto copied = copy (sourceFolder, sourceName, destinationFolder, destinationName); copied.failed())
            return say (copied.getErrorMessage());

        sourceFolder.removeTree (sourceName);
        return MoveResult::moved;
    }

    // A file system that cannot promise the name stays free: the check
    // above has just found it free.
    if ((code == EINVAL || code == ENOSYS || code == ENOTSUP)
        && ::renameat (sourceFolder.get(), sourceName.toRawUTF8(), destinationFolder.get(), destinationName.toRawUTF8()) == 0)
        return MoveResult::moved;

    return say (destinationName.quoted() + ": " + juce::String (std::strerror (code)));
}

juce::File FileTree::resolved (const juce::File& entry)
{
    auto existing = entry;
    juce::StringArray missing;

    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        missing.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }

    char buffer[PATH_MAX];

    if (::realpath (existing.getFullPathName().toRawUTF8(), buffer) == nullptr)
        return entry;

    // A link on the way may lead to bytes that are no UTF-8.
    const auto resolvedPath = UntrustedText::fromUtf8 (std::string_view (buffer));

    if (! resolvedPath.has_value())
        return entry;

    return juce::File (*resolvedPath).getChildFile (missing.joinIntoString ("/"));
}

FileTree::Placement FileTree::placementOf (const juce::File& entry, const juce::File& other)
{
    const auto path = resolved (entry);
    const auto otherPath = resolved (other);
    struct stat info, otherInfo;

    if (path == otherPath
        || (::stat (path.getFullPathName().toRawUTF8(), &info) == 0
            && ::stat (otherPath.getFullPathName().toRawUTF8(), &otherInfo) == 0 && isOneEntry (info, otherInfo)))
        return Placement::same;

    if (path.isAChildOf (otherPath))
        return Placement::inside;

    if (otherPath.isAChildOf (path))
        return Placement::around;

    return Placement::apart;
}

} // namespace Quelm
