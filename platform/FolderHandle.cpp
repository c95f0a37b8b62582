/*
 * Walks folder paths one name at a time through open descriptors, so that renaming a folder
 * already passed cannot lead the rest of the walk elsewhere. open and create start at "/" and
 * reach resolveFolder, which turns the text into a queue of names; walkNames works through it,
 * opening folders, making missing ones if asked and letting followLink put a link's target into
 * the queue. The resulting handle carries the descriptor, the path text, the user and whether the
 * folders passed kept entries for their owners. The other operations then act on one name relative
 * to that descriptor. Failures give an invalid or false result, mostly with a reason in whyNot,
 * and several steps also hand on errno.
 */
#include "platform/FolderHandle.h"

#include "platform/DrivePresence.h"
#include "platform/RaceSteps.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform
{

namespace
{
    // As the kernel allows for one path.
    constexpr int maxLinks = 40;

    // A later reason replaces an earlier one, and callers that want none pass null.
    void say (juce::String* whyNot, const juce::String& text)
    {
        if (whyNot != nullptr)
            *whyNot = text;
    }

    // The error number comes in as an argument, so it is fixed before the string work here can
    // change errno.
    void sayErrno (juce::String* whyNot, const juce::String& name, int error)
    {
        say (whyNot, name.quoted() + ": " + juce::String (std::strerror (error)));
    }

    bool statusOf (int fd, struct stat& info)
    {
        return ::fstat (fd, &info) == 0;
    }

    // An inode number is unique only within one file system, so the device number has to match
    // too.
    bool isSameFile (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    juce::String anotherUsers (const juce::String& name, const struct stat& info)
    {
        return name.quoted() + " is another user's (" + TrustRule::ownerNameOf (info) + ")";
    }

    /** Whether one name fits in a folder entry. */
    bool nameFits (const juce::String& name, juce::String* whyNot)
    {
        // The limit counts bytes, not letters: 128 letters of two bytes each make 256 bytes, one
        // more than the 255 of NAME_MAX on Linux.
        if (name.getNumBytesAsUTF8() <= NAME_MAX)
            return true;

        say (whyNot, name.quoted() + " is too long a name");
        // Set after the text is built, because building it may change errno, which callers read.
        errno = ENAMETOOLONG;
        return false;
    }

    /** Whether the folder's path and the relative path below it still make
        one path that path-based tools can reach. */
    bool pathFits (const juce::String& folderPath, const juce::String& relativePath, juce::String* whyNot)
    {
        // Only the root's path already ends in a slash. "/home/a" and "b" need 7 + 1 + 1 = 9
        // bytes. The comparison below is strict because PATH_MAX includes the closing zero byte.
        const size_t separator = folderPath.endsWithChar ('/') ? 0 : 1;

        if (folderPath.getNumBytesAsUTF8() + separator + relativePath.getNumBytesAsUTF8() < PATH_MAX)
            return true;

        say (whyNot, relativePath.quoted() + " would make too long a path below " + folderPath.quoted());
        errno = ENAMETOOLONG;
        return false;
    }

    /** Whether a new name fits: a path that path-based tools can still reach. */
    bool fitsBelow (const juce::String& folderPath, const juce::String& name, juce::String* whyNot)
    {
        return nameFits (name, whyNot) && pathFits (folderPath, name, whyNot);
    }

    /** A folder readable where it can be, so that it can be listed and its
        mode set; only passed through where it cannot. O_DIRECTORY fails on
        anything else before it is opened, so a pipe is never waited on. */
    Descriptor openFolderAt (int folder, const char* name)
    {
        int opened = ::openat (folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        // O_PATH needs no read permission on the folder itself, so one that may only be passed
        // through can still be a stop on the way. If this fails as well, errno tells the caller
        // why.
        if (opened < 0 && errno == EACCES)
            opened = ::openat (folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        return Descriptor (opened);
    }

    /** One name to walk, with the link whose target it came from: a link's
        target is never made, so that a link to a drive that is not mounted
        does not fill the disk below the mount point. */
    struct Step
    {
        std::string name;
        // Empty for a name from the caller's own path; walkNames may only make folders for such
        // names.
        std::string link;
    };

    using Steps = std::deque<Step>;

    /** The names of a path or a link's target; empty ones and "." dropped. */
    Steps namesIn (const std::string& text, const std::string& link = {})
    {
        Steps names;
        size_t start = 0;

        // "/a//b/." gives "a" and "b". Without a further slash find returns npos, which min turns
        // into the text's size, and the next start then lies past the end. A ".." is kept and is
        // resolved when it is opened, since only then is it known which folder it leaves.
        while (start <= text.size())
        {
            const auto end = std::min (text.find ('/', start), text.size());
            auto name = text.substr (start, end - start);

            if (! name.empty() && name != ".")
                names.push_back ({ std::move (name), link });

            start = end + 1;
        }

        return names;
    }

    /** Whether a link may be followed: made by the user or root, in a folder
        where nobody else could have put it in place of another entry. */
    bool mayFollow (int folder, const struct stat& link, uid_t user, juce::String* whyNot, const juce::String& name)
    {
        if (! TrustRule::isOwnedBy (link, user))
        {
            say (whyNot, name.quoted() + " is a link of another user (" + TrustRule::ownerNameOf (link) + ")");
            return false;
        }

        // Another name of it may have been made by anyone, of a link of root's.
        if (link.st_nlink > 1)
        {
            say (whyNot, name.quoted() + " is a link with more than one name");
            return false;
        }

        if (TrustRule::isOpenWithoutStickyBit (folder))
        {
            say (whyNot, name.quoted() + " is a link in a folder that other users can write");
            return false;
        }

        return true;
    }

    /** The target of the link at the open O_PATH descriptor. */
    std::optional<std::string> targetOf (int link)
    {
        std::string target (4096, '\0');
        // With an empty name readlinkat reads the link the descriptor holds, so a link put at the
        // name since then plays no part. A result that fills the buffer may have been cut short
        // and is refused, so 4095 bytes is the longest target taken.
        const auto length = ::readlinkat (link, "", target.data(), target.size());

        if (length <= 0 || (size_t) length >= target.size())
            return {};

        target.resize ((size_t) length);

        // Its names become text on the way, which bytes that are no UTF-8 would read past.
        if (! Quelm::UntrustedText::isValidUtf8 (target.data(), target.size()))
            return {};

        return target;
    }

    // The state of one walk, shared by walkNames and followLink. openFile keeps one Walk over
    // several rounds, so its link count covers all of them.
    struct Walk
    {
        // Owned by the walk and replaced at each folder entered, which closes the one before.
        Descriptor current;
        uid_t user = 0;
        // Goes from true to false and never back: one folder on the way where others could swap
        // entries marks everything below it.
        bool trustedWay = true;
        int links = 0;
        // The text of the folder the walk began in, used in messages; it does not move along with
        // current.
        juce::String reached;

        // A link followed on the way whose target lies on a drive that is
        // not connected, and where that drive belongs.
        juce::String awayLink, awayMountPoint;
    };

    /** The path of an open folder, as the kernel names it. */
    std::optional<std::string> pathOfFolder (int folder)
    {
        std::string target (4096, '\0');
        const auto proc = "/proc/self/fd/" + std::to_string (folder);
        // The kernel's link for a descriptor gives the folder's present path even if it was
        // renamed after it was opened. Text that does not begin with "/" is no path from the root
        // and is refused.
        const auto length = ::readlink (proc.c_str(), target.data(), target.size());

        if (length <= 0 || (size_t) length >= target.size() || target[0] != '/')
            return {};

        target.resize ((size_t) length);
        return target;
    }

    /** Follows the link at a name of the walk's folder: its target's names go
        first in the queue, from "/" for an absolute one. */
    bool followLink (Walk& walk, const std::string& name, Steps& names, juce::String* whyNot)
    {
        const auto shownName = juce::String::fromUTF8 (name.c_str());
        // O_PATH with O_NOFOLLOW holds the link itself, so the type, the owner and the target read
        // below all belong to the same link.
        const Descriptor link (::openat (walk.current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat linkInfo
        {
        };

        if (! link.isValid() || ! statusOf (link.get(), linkInfo))
        {
            sayErrno (whyNot, shownName, errno);
            return false;
        }

        // No longer a link, so the name is handed back to be looked at afresh. In openFile it is
        // then the sole name in the queue and becomes the next one its loop opens.
        if (! S_ISLNK (linkInfo.st_mode))
        {
            // Put back: it changed between the two looks.
            names.push_front ({ name, {} });
            return true;
        }

        if (! mayFollow (walk.current.get(), linkInfo, walk.user, whyNot, shownName))
            return false;

        const auto target = targetOf (link.get());

        // Counting before comparing lets 40 links pass and refuses the 41st, which also ends links
        // that lead round in a circle.
        if (++walk.links > maxLinks || ! target.has_value())
        {
            say (whyNot, shownName.quoted() + " is a link that leads nowhere it can be followed");
            return false;
        }

        // The target's names go before what is left: with "c" still waiting, a link to "x/y" makes
        // the queue x, y, c. They carry the link's name so that walkNames does not make them if
        // missing.
        auto targetNames = namesIn (*target, name);
        names.insert (names.begin(), targetNames.begin(), targetNames.end());

        // Its empty mount point is no place for what belongs on the drive.
        const auto folderPath = (*target)[0] == '/' ? std::optional<std::string>() : pathOfFolder (walk.current.get());
        // A relative target counts from the folder that holds the link: "../x" met in /home/a
        // becomes "/home/a/../x". This text serves just the question about the drive; the walk
        // itself goes by names.
        const auto targetPath = folderPath.has_value() ? *folderPath + "/" + *target : *target;

        // Noted but not refused here, since opening existing folders may still succeed. walkNames
        // refuses later, once something would have to be made. The first such link is kept, so the
        // message names that one.
        if (juce::String mountPoint; walk.awayLink.isEmpty()
                                     && ! DrivePresence::isPresent (juce::String::fromUTF8 (targetPath.c_str()), &mountPoint))
        {
            walk.awayLink = shownName;
            walk.awayMountPoint = mountPoint;
        }

        // An absolute target starts again at the root, and each folder from there on is judged
        // like any other. For a relative one the walk stays in the folder that holds the link.
        if ((*target)[0] == '/')
            walk.current = openFolderAt (AT_FDCWD, "/");

        return walk.current.isValid();
    }

    /** The folder just entered, if it is the user's or root's: another user's
        folder at a name the user expects, claimed in a folder open to all or
        put in place of the user's own, is never used as the user's. */
    bool isOwnFolder (const Descriptor& folder, uid_t user, const juce::String& name, juce::String* whyNot)
    {
        struct stat info
        {
        };

        if (! statusOf (folder.get(), info))
        {
            sayErrno (whyNot, name, errno);
            return false;
        }

        if (TrustRule::isOwnedBy (info, user))
            return true;

        say (whyNot, anotherUsers (name, info));
        errno = EACCES;
        return false;
    }

    // Takes the queue by value because link targets are put into it on the way. Without createMode
    // missing folders are an error. On success walk.current is the last folder; on failure it is
    // wherever the walk stopped, and callers give it up.
    bool walkNames (Walk& walk, Steps names, std::optional<mode_t> createMode, juce::String* whyNot)
    {
        // Counts over the whole walk: three collisions with another maker are tried again, the
        // fourth is an error.
        int retries = 0;

        while (! names.empty())
        {
            // A copy, because pop_front destroys the element while its name and link are still
            // needed below.
            const auto step = names.front();
            const auto& name = step.name;
            names.pop_front();
            struct stat folderInfo
            {
            };

            if (! statusOf (walk.current.get(), folderInfo))
            {
                sayErrno (whyNot, walk.reached, errno);
                return false;
            }

            // This judges the folder in which the name is looked up, before the name is used. The
            // last folder of a walk is therefore not judged here; isTrusted and
            // keepsEntriesForTheirOwners do that for the handle.
            if (! TrustRule::keepsEntriesForTheirOwners (walk.current.get(), walk.user))
                walk.trustedWay = false;

            const auto shownName = juce::String::fromUTF8 (name.c_str());
            RaceSteps::reach ("walk-before-open", shownName);
            auto next = openFolderAt (walk.current.get(), name.c_str());
            // Kept at once, since the calls below overwrite errno, while the decision whether to
            // make the folder rests on why this open failed.
            const auto error = errno;

            if (next.isValid())
            {
                // What was opened is judged, not what a look before it saw.
                if (! isOwnFolder (next, walk.user, shownName, whyNot))
                    return false;

                walk.current = std::move (next);
                continue;
            }

            struct stat entry
            {
            };

            // O_NOFOLLOW makes the open fail on a link, so links show up here and not among the
            // folders opened above. The type is asked for instead of being read from the error
            // number, as a plain file can fail with the same one.
            if (::fstatat (walk.current.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (entry.st_mode))
            {
                if (! followLink (walk, name, names, whyNot))
                    return false;

                continue;
            }

            if (error == ENOENT && ! step.link.empty())
            {
                say (whyNot, juce::String::fromUTF8 (step.link.c_str()).quoted() + " is a link whose target does not exist");
                return false;
            }

            // The name is the caller's own, but it lies behind a link to a drive that is away.
            // Making it would put it on the disk that holds the empty mount point.
            if (error == ENOENT && createMode.has_value() && walk.awayLink.isNotEmpty())
            {
                say (whyNot, walk.awayLink.quoted() + " is a link to a folder on a drive that is not connected ("
                                 + walk.awayMountPoint + ")");
                return false;
            }

            // A missing ".." can never be made. ELOOP is told as ENOTDIR because its usual text
            // speaks of too many links, which is not what O_NOFOLLOW ran into.
            if (error != ENOENT || ! createMode.has_value() || name == "..")
            {
                sayErrno (whyNot, shownName, error == ELOOP ? ENOTDIR : error);
                return false;
            }

            // Made closed to everyone else at first. The wanted mode follows by fchmod, after the
            // opened folder has been checked, and so does not depend on the umask.
            if (::mkdirat (walk.current.get(), name.c_str(), 0700) != 0)
            {
                // Someone else made it in between. The step goes back into the queue, so the
                // folder is opened and its owner judged like any existing one, and its mode stays
                // as it is.
                if (errno == EEXIST && ++retries < 4)
                {
                    names.push_front (step);
                    continue;
                }

                sayErrno (whyNot, shownName, errno);
                return false;
            }

            // mkdirat returns no descriptor, so the name must be opened again. The owner is
            // compared with the effective user, to whom a folder made by this process belongs, and
            // not with walk.user.
            next = openFolderAt (walk.current.get(), name.c_str());
            struct stat made
            {
            };

            // Another name may have taken its place in a folder open to all.
            if (! next.isValid() || ! statusOf (next.get(), made) || made.st_uid != ::geteuid())
            {
                say (whyNot, shownName.quoted() + " was replaced while it was being made");
                return false;
            }

            if (::fchmod (next.get(), *createMode) != 0)
            {
                sayErrno (whyNot, shownName, errno);
                return false;
            }

            walk.current = std::move (next);
        }

        return true;
    }

    // Takes names from callers, so ".." and "." make the whole path invalid, whereas namesIn
    // accepts both in a link's target. "a//b" gives a and b. An empty text gives an empty queue,
    // which stands for the folder itself and is not an error.
    std::optional<Steps> plainNamesOf (const juce::String& relativePath)
    {
        Steps names;

        for (const auto& name : juce::StringArray::fromTokens (relativePath, "/", ""))
        {
            if (name.isEmpty())
                continue;

            if (! FolderHandle::isPlainName (name))
                return {};

            names.push_back ({ name.toStdString(), {} });
        }

        return names;
    }

    /** Reopens what an O_PATH descriptor holds through its name, checking the
        name still leads to the same file. */
    Descriptor reopen (int folder, const char* name, const struct stat& expected, int flags)
    {
        // O_NONBLOCK keeps the open from waiting if a pipe has taken the name, and O_NOCTTY keeps
        // a terminal from becoming the process's own. Whether it is the expected file can only be
        // asked after opening.
        Descriptor opened (::openat (folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info
        {
        };

        if (! opened.isValid())
            return opened;

        if (! statusOf (opened.get(), info) || ! isSameFile (info, expected))
        {
            // Set by hand because fstat may have succeeded and left an old value. It also keeps
            // changeMode from taking its way for unreadable files, which it does on EACCES alone.
            errno = ESTALE;
            return {};
        }

        // Non-blocking mode was only meant for the open, so it is taken off again before the
        // caller reads or writes.
        const int status = ::fcntl (opened.get(), F_GETFL);

        if (status < 0 || ::fcntl (opened.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
            return {};

        return opened;
    }

    /** Whether the entry is the user's; why not when it is another's. */
    bool isOwnEntry (const struct stat& info, uid_t user, const juce::String& name, juce::String* whyNot)
    {
        if (TrustRule::isOwnedBy (info, user))
            return true;

        say (whyNot, name.quoted() + " belongs to another user (" + TrustRule::ownerNameOf (info) + ")");
        return false;
    }

    /** A mode that gives group or others more than they have. */
    bool opensUp (const struct stat& info, mode_t mode)
    {
        // From 0640 to 0644 the added bit is 0004, so this is true. From 0640 to 0600, or from
        // 0600 to 0700, group and others gain nothing and it is false.
        return (mode & ~info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }

    // Every way changes the mode through a descriptor whose file was compared with info first, so
    // a file put at the name later is not the one changed. On failure errno is left for setMode's
    // message.
    bool changeMode (int folder, const char* name, const struct stat& info, mode_t mode)
    {
        if (S_ISDIR (info.st_mode))
        {
            const auto opened = openFolderAt (folder, name);
            struct stat now
            {
            };

            return opened.isValid() && statusOf (opened.get(), now) && isSameFile (now, info)
                   && ::fchmod (opened.get(), mode) == 0;
        }

        const auto opened = reopen (folder, name, info, O_RDONLY);

        if (opened.isValid())
            return ::fchmod (opened.get(), mode) == 0;

        if (errno != EACCES)
            return false;

        // Not readable by its owner: the same file through an O_PATH descriptor.
        const Descriptor path (::openat (folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat now
        {
        };

        if (! path.isValid() || ! statusOf (path.get(), now) || ! isSameFile (now, info))
            return false;

        // fchmod refuses an O_PATH descriptor. The descriptor's entry under /proc leads chmod to
        // the file it holds, whatever the name leads to by now.
        const auto procPath = "/proc/self/fd/" + std::to_string (path.get());
        return ::chmod (procPath.c_str(), mode) == 0;
    }
} // namespace

//==============================================================================
FolderHandle::FolderHandle (Descriptor descriptor, juce::String pathToUse, uid_t userToUse, bool trustedWayToUse)
    : fd (std::move (descriptor)), path (std::move (pathToUse)), user (userToUse), trustedWay (trustedWayToUse)
{
}

// Single-name operations rely on this: a slash or ".." would let them reach outside the folder the
// descriptor stands for.
bool FolderHandle::isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/') && ! name.containsChar (0);
}

FolderHandle FolderHandle::open (const juce::String& folderPath, uid_t user, juce::String* whyNot)
{
    return fromTop (folderPath, {}, user, whyNot);
}

FolderHandle FolderHandle::create (const juce::String& folderPath, mode_t mode, uid_t user, juce::String* whyNot)
{
    return fromTop (folderPath, mode, user, whyNot);
}

FolderHandle FolderHandle::fromTop (const juce::String& folderPath, std::optional<mode_t> createMode, uid_t user,
    juce::String* whyNot)
{
    // The root starts with a trustedWay of true because nothing lies above it; walkNames still
    // judges the root itself before it looks up the first name in it.
    FolderHandle top (openFolderAt (AT_FDCWD, "/"), "/", user, true);

    if (! folderPath.startsWithChar ('/') || ! top.isValid())
    {
        say (whyNot, folderPath.quoted() + " is not an absolute path");
        return {};
    }

    return top.resolveFolder (juce::StringArray::fromTokens (folderPath.substring (1), "/", ""), createMode, whyNot);
}

// The way shared by open, create, openFolder and createFolder. The handle it is called on stays
// unchanged, and the names may come singly or as a whole relative path in one entry.
FolderHandle FolderHandle::resolveFolder (const juce::StringArray& names, std::optional<mode_t> createMode,
    juce::String* whyNot) const
{
    juce::String joined;

    // Each non-empty entry gets a slash in front, so the entries "a" and "b" and the single entry
    // "a/b" all give "/a/b". The leading slash is cut off again for messages and for the length
    // check.
    for (const auto& name : names)
        if (name.isNotEmpty())
            joined << "/" << name;

    const auto plainNames = plainNamesOf (joined);

    if (! plainNames.has_value())
    {
        say (whyNot, joined.substring (1).quoted() + " is not a plain name below " + path.quoted());
        return {};
    }

    // Judged whole before the first name is made, not found out folder by folder.
    for (const auto& step : *plainNames)
        if (! nameFits (juce::String::fromUTF8 (step.name.c_str()), whyNot))
            return {};

    if (! pathFits (path, joined.substring (1), whyNot))
        return {};

    Walk walk;
    // The walk moves on a duplicate, since its descriptor is replaced and closed along the way
    // while this handle must stay open.
    walk.current = Descriptor (::fcntl (fd.get(), F_DUPFD_CLOEXEC, 0));
    walk.user = user;
    walk.trustedWay = trustedWay;
    walk.reached = path;

    if (! walk.current.isValid() || ! walkNames (walk, *plainNames, createMode, whyNot))
        return {};

    // Avoids a double slash at the root: "/" with "/usr" gives "/usr", "/home" with "/a" gives
    // "/home/a", and "/" with nothing stays "/". The text keeps the names as asked for, with links
    // not resolved.
    const auto reached = path == "/" ? joined.isEmpty() ? juce::String ("/") : joined : path + joined;
    return FolderHandle (std::move (walk.current), reached, user, walk.trustedWay);
}

// A failed look gives a struct of zeros, not an error, so callers check isValid first.
struct stat FolderHandle::status() const
{
    struct stat info
    {
    };

    if (! statusOf (fd.get(), info))
        info = {};

    return info;
}

// Both parts are needed: trustedWay speaks for the folders passed on the way, TrustRule for this
// last one, which the walk did not judge. The second is asked anew at each call, so a later change
// of mode counts.
bool FolderHandle::isTrusted() const
{
    return isValid() && trustedWay && TrustRule::isTrusted (fd.get(), user);
}

bool FolderHandle::keepsEntriesForTheirOwners() const
{
    return isValid() && trustedWay && TrustRule::keepsEntriesForTheirOwners (fd.get(), user);
}

// An empty path gives a second handle on the same folder. A missing folder is an error here, since
// no mode to make it with is passed on.
FolderHandle FolderHandle::openFolder (const juce::String& relativePath, juce::String* whyNot) const
{
    return resolveFolder (juce::StringArray (relativePath), {}, whyNot);
}

FolderHandle FolderHandle::createFolder (const juce::String& relativePath, mode_t mode, juce::String* whyNot) const
{
    return resolveFolder (juce::StringArray (relativePath), mode, whyNot);
}

// Opens a file for reading and follows links at its name. Each round looks at one name: a plain
// file ends the loop, while a link sends the walk to the folder of its target and leaves the
// target's last name for the next round. Folders and links on the way are judged by owner; the
// plain file itself is not.
Descriptor FolderHandle::openFile (const juce::String& name, juce::String* whyNot) const
{
    if (! isPlainName (name))
    {
        say (whyNot, name.quoted() + " is not a plain name");
        return {};
    }

    Walk walk;
    walk.current = Descriptor (::fcntl (fd.get(), F_DUPFD_CLOEXEC, 0));
    walk.user = user;
    walk.reached = path;
    std::string last = name.toStdString();

    while (walk.current.isValid())
    {
        const auto shownName = juce::String::fromUTF8 (last.c_str());
        // O_PATH does not open the thing for reading, so a pipe or device at the name is
        // recognised by its type before anything is set off.
        const Descriptor entry (::openat (walk.current.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info
        {
        };

        if (! entry.isValid() || ! statusOf (entry.get(), info))
        {
            sayErrno (whyNot, shownName, errno);
            return {};
        }

        if (S_ISREG (info.st_mode))
        {
            auto opened = reopen (walk.current.get(), last.c_str(), info, O_RDONLY);

            if (! opened.isValid())
                sayErrno (whyNot, shownName, errno);

            return opened;
        }

        if (! S_ISLNK (info.st_mode))
        {
            say (whyNot, shownName.quoted() + " is not a plain file");
            errno = EINVAL;
            return {};
        }

        // Starts empty in each round, so after followLink it holds the target's names alone. A
        // link to "../b/c" gives "..", "b", "c": the walk goes through the first two, and "c" is
        // looked at next.
        Steps names;

        if (! followLink (walk, last, names, whyNot))
        {
            errno = ELOOP;
            return {};
        }

        // Empty for a target such as "/" or ".", which has no last name to open as a file.
        if (names.empty() || names.back().name == "..")
        {
            say (whyNot, shownName.quoted() + " is a link to a folder");
            errno = EINVAL;
            return {};
        }

        last = names.back().name;
        names.pop_back();

        // No mode is passed, so a link never causes folders to be made while a file is being read.
        if (! walkNames (walk, names, {}, whyNot))
            return {};
    }

    sayErrno (whyNot, name, errno);
    return {};
}

// Unlike openFile this follows no link: the entry at the name must itself be a plain file that
// passes the owner check.
Descriptor FolderHandle::openFileToWrite (const juce::String& name, bool truncate, juce::String* whyNot) const
{
    const auto info = entryOf (name, whyNot);

    if (! info.has_value())
        return {};

    if (! S_ISREG (info->st_mode))
    {
        say (whyNot, name.quoted() + (S_ISLNK (info->st_mode) ? " is a link" : " is not a plain file"));
        return {};
    }

    if (! isOwnEntry (*info, user, name, whyNot))
        return {};

    auto opened = reopen (fd.get(), name.toRawUTF8(), *info, O_WRONLY);

    // The file is emptied only after reopen has confirmed which one it is. O_TRUNC in the open
    // itself would already have emptied whatever had taken the name.
    if (! opened.isValid() || (truncate && ::ftruncate (opened.get(), 0) != 0))
    {
        sayErrno (whyNot, name, errno);
        return {};
    }

    return opened;
}

Descriptor FolderHandle::createFile (const juce::String& name, mode_t mode, juce::String* whyNot) const
{
    if (! isPlainName (name))
    {
        say (whyNot, name.quoted() + " is not a plain name");
        return {};
    }

    if (! fitsBelow (path, name, whyNot))
        return {};

    // O_EXCL makes the call fail if anything is at the name, even a link that leads nowhere. The
    // umask can take bits away from the mode given here, so fchmod sets it exactly.
    Descriptor made (::openat (fd.get(), name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));

    if (! made.isValid() || ::fchmod (made.get(), mode) != 0)
    {
        sayErrno (whyNot, name, errno);
        return {};
    }

    return made;
}

// Looks at the entry itself, not at what a link leads to. When it returns nothing errno tells why,
// which mayReplace and entryOf rely on.
std::optional<struct stat> FolderHandle::statOf (const juce::String& name) const
{
    struct stat info
    {
    };

    if (! isPlainName (name))
    {
        errno = EINVAL;
        return {};
    }

    if (::fstatat (fd.get(), name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};

    return info;
}

std::optional<struct stat> FolderHandle::entryOf (const juce::String& name, juce::String* whyNot) const
{
    auto info = statOf (name);

    if (! info.has_value())
        sayErrno (whyNot, name, errno);

    return info;
}

// A folder that cannot be opened gives the same empty list as one without entries. The order is
// whatever the file system returns.
std::vector<FolderHandle::Entry> FolderHandle::list() const
{
    std::vector<Entry> entries;
    // "." is opened anew because a duplicate would share its reading position with the handle, so
    // a second listing would begin at the end. A handle held by O_PATH could not be listed at all.
    const int listed = ::openat (fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (listed < 0)
        return entries;

    DIR* folder = ::fdopendir (listed);

    // Only a successful fdopendir takes the descriptor over, to be closed by closedir. After a
    // failure it still has to be closed here.
    if (folder == nullptr)
    {
        ::close (listed);
        return entries;
    }

    while (const auto* entry = ::readdir (folder))
    {
        if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
            continue;

        Entry found { entry->d_name, {} };

        // An entry removed since readdir returned it is left out, so each entry in the result has
        // its status filled in.
        if (::fstatat (::dirfd (folder), entry->d_name, &found.info, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back (std::move (found));
    }

    ::closedir (folder);
    return entries;
}

bool FolderHandle::mayReplace (const juce::String& name, juce::String* whyNot) const
{
    if (! isPlainName (name))
    {
        say (whyNot, name.quoted() + " is not a plain name");
        return false;
    }

    const auto info = statOf (name);

    // Only ENOENT means that the name is free, and then it must also fit. After another error
    // nothing is known about the entry, so the answer is no.
    if (! info.has_value())
        return errno == ENOENT && fitsBelow (path, name, whyNot);

    if (S_ISDIR (info->st_mode))
    {
        say (whyNot, name.quoted() + " is a folder");
        return false;
    }

    // In a folder that others can write and that has no sticky bit, the system lets whoever can
    // write there replace any entry, so the owner of this one decides nothing.
    if (TrustRule::isOwnedBy (*info, user) || TrustRule::isOpenWithoutStickyBit (fd.get()))
        return true;

    say (whyNot, name.quoted() + " belongs to another user (" + TrustRule::ownerNameOf (*info) + ")");
    return false;
}

bool FolderHandle::rename (const juce::String& from, const FolderHandle& destination, const juce::String& to,
    juce::String* whyNot) const
{
    const auto info = entryOf (from, whyNot);

    if (! info.has_value() || ! isOwnEntry (*info, user, from, whyNot))
        return false;

    // renameat puts a folder only over an empty folder and fails on anything else, so mayReplace,
    // which refuses every folder, is asked just for other entries.
    if (! S_ISDIR (info->st_mode) && ! destination.mayReplace (to, whyNot))
        return false;

    // mayReplace checks the length only when the name is free, and it is not asked for folders, so
    // the new name is measured here in each case.
    if (! fitsBelow (destination.getPath(), to, whyNot))
        return false;

    if (::renameat (fd.get(), from.toRawUTF8(), destination.get(), to.toRawUTF8()) != 0)
    {
        sayErrno (whyNot, to, errno);
        return false;
    }

    return true;
}

bool FolderHandle::remove (const juce::String& name, juce::String* whyNot) const
{
    const auto info = entryOf (name, whyNot);

    if (! info.has_value() || ! isOwnEntry (*info, user, name, whyNot))
        return false;

    // unlinkat needs AT_REMOVEDIR for a folder and then removes it only when it is empty;
    // removeTree empties it first.
    if (::unlinkat (fd.get(), name.toRawUTF8(), S_ISDIR (info->st_mode) ? AT_REMOVEDIR : 0) != 0)
    {
        sayErrno (whyNot, name, errno);
        return false;
    }

    return true;
}

// Works from the inside out: the entries of a folder first, then the folder through remove. A link
// is removed as an entry and never entered. Another user's folder is not entered either; remove
// then refuses it with the reason.
bool FolderHandle::removeTree (const juce::String& name, juce::String* whyNot) const
{
    const auto info = entryOf (name, whyNot);

    if (! info.has_value())
        return false;

    if (S_ISDIR (info->st_mode) && TrustRule::isOwnedBy (*info, user))
    {
        juce::String why;
        RaceSteps::reach ("walk-remove-before-open", name);
        // openFolderAt does not follow a link that has taken the name. The handle is built with a
        // trustedWay of false, as the folders above were not judged for it.
        auto inner = FolderHandle (openFolderAt (fd.get(), name.toRawUTF8()), path + "/" + name, user, false);

        // What was looked at is what is emptied: in a folder open to all,
        // another user's folder may have taken the name since.
        if (inner.isValid() && ! isSameFile (inner.status(), *info))
        {
            say (whyNot, name.quoted() + " was replaced while it was being removed");
            return false;
        }

        // A failure does not stop the loop, so as much as possible is removed, but the folder
        // itself goes only if everything inside it went. Of several failures why holds the last
        // reason given.
        bool everything = inner.isValid();

        for (const auto& entry : inner.list())
        {
            // Left where it is: a name that is not UTF-8 has no text to reach it by.
            const auto entryName = Quelm::UntrustedText::fromUtf8 (entry.name);

            if (! entryName.has_value())
                why = (inner.getPath() + "/" + Quelm::UntrustedText::escapedBytes (entry.name)).quoted()
                      + ": its name is not UTF-8 text";

            if (! entryName.has_value() || ! inner.removeTree (*entryName, &why))
                everything = false;
        }

        if (! everything)
        {
            // With no reason from the entries, the folder itself most likely could not be opened,
            // so the text says that.
            say (whyNot, why.isNotEmpty() ? why : name.quoted() + " could not be opened");
            return false;
        }
    }

    // Looks the name up again and checks the owner once more. Should a folder have gained entries
    // since it was emptied, the removal fails and they stay.
    return remove (name, whyNot);
}

bool FolderHandle::setMode (const juce::String& name, mode_t mode, juce::String* whyNot) const
{
    const auto info = entryOf (name, whyNot);

    if (! info.has_value())
        return false;

    // A link has no mode of its own worth setting, and it is refused here before changeMode gets
    // to see it.
    if (! S_ISREG (info->st_mode) && ! S_ISDIR (info->st_mode))
    {
        say (whyNot, name.quoted() + " is neither a plain file nor a folder");
        return false;
    }

    if (! isOwnEntry (*info, user, name, whyNot))
        return false;

    // Its other names may lie where the user never meant to share it.
    if (S_ISREG (info->st_mode) && info->st_nlink > 1 && opensUp (*info, mode))
    {
        say (whyNot, name.quoted() + " has more than one name");
        return false;
    }

    // The status that passed the checks above goes along, so changeMode can refuse a different
    // file that has taken the name since.
    if (! changeMode (fd.get(), name.toRawUTF8(), *info, mode))
    {
        sayErrno (whyNot, name, errno);
        return false;
    }

    return true;
}

// The copy has its own descriptor, so either handle can be closed without the other losing its
// folder.
FolderHandle FolderHandle::duplicate() const
{
    return FolderHandle (Descriptor (::fcntl (fd.get(), F_DUPFD_CLOEXEC, 0)), path, user, trustedWay);
}

//==============================================================================
FolderHandle FolderHandle::openWithoutLinks (const juce::String& folderPath, uid_t forUser, juce::String* whyNot)
{
    if (! folderPath.startsWithChar ('/'))
    {
        say (whyNot, folderPath.quoted() + " is not an absolute path");
        return {};
    }

    FolderHandle current (openFolderAt (AT_FDCWD, "/"), "/", forUser, true);

    // Empty tokens are not skipped as they are in resolveFolder: "/a//b" is refused at the empty
    // name. "/" has no tokens at all and gives the root.
    for (const auto& name : juce::StringArray::fromTokens (folderPath.substring (1), "/", ""))
    {
        // Each step is taken from the folder opened before it, whose handle is then replaced and
        // its descriptor closed.
        current = current.openFolderWithoutLinks (name, whyNot);

        if (! current.isValid())
            return {};
    }

    return current;
}

FolderHandle FolderHandle::openFolderWithoutLinks (const juce::String& name, juce::String* whyNot) const
{
    if (! isValid() || ! isPlainName (name))
    {
        say (whyNot, name.quoted() + " is not a plain name below " + path.quoted());
        return {};
    }

    // Whoever else could change this folder could have put anything at the name.
    if (! keepsEntriesForTheirOwners())
    {
        say (whyNot, path.quoted() + " can be changed by other users");
        return {};
    }

    // O_NOFOLLOW with O_DIRECTORY: a link at the name fails to open.
    auto opened = openFolderAt (fd.get(), name.toRawUTF8());

    if (! opened.isValid())
    {
        sayErrno (whyNot, name, errno == ELOOP ? ENOTDIR : errno);
        return {};
    }

    // The way counts as kept because this folder and those above it have just passed the check.
    // The new folder is not judged here; that happens when the next name is opened in it or when
    // the caller asks.
    return FolderHandle (std::move (opened), path == "/" ? "/" + name : path + "/" + name, user, true);
}

} // namespace platform
