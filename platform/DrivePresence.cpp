#include "platform/DrivePresence.h"

#include "platform/Locations.h"
#include "platform/MountTable.h"
#include "platform/UntrustedText.h"

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    std::mutex& drivePresenceLock()
    {
        static std::mutex lock;
        return lock;
    }

    DrivePresence::Tables& drivePresenceTables()
    {
        static DrivePresence::Tables current;
        return current;
    }

    DrivePresence::RecordedDrives& recordedLibraryDrives()
    {
        static DrivePresence::RecordedDrives drives;
        return drives;
    }

    std::string parentFolderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos || slash == 0 ? std::string ("/") : path.substr (0, slash);
    }

    /** The path with every link on the way replaced by its target, also
        where the rest of the path (or a link's target) does not exist: a
        link to an empty mount point leads onto its drive. */
    std::string resolveAllLinks (const std::string& path)
    {
        std::deque<std::string> names;
        const auto add = [&names] (const std::string& text, bool inFront)
        {
            std::deque<std::string> found;
            size_t start = 0;

            while (start <= text.size())
            {
                const auto end = std::min (text.find ('/', start), text.size());
                if (auto name = text.substr (start, end - start); ! name.empty() && name != ".")
                    found.push_back (std::move (name));
                start = end + 1;
            }

            names.insert (inFront ? names.begin() : names.end(), found.begin(), found.end());
        };

        add (path, false);
        std::string done;
        int links = 0;

        while (! names.empty())
        {
            const auto name = names.front();
            names.pop_front();

            if (name == "..")
            {
                done = parentFolderOf (done.empty() ? "/" : done);
                if (done == "/")
                    done.clear();
                continue;
            }

            const auto candidate = done + "/" + name;
            struct stat info
            {
            };

            if (links < 40 && ::lstat (candidate.c_str(), &info) == 0 && S_ISLNK (info.st_mode))
            {
                std::string target (4096, '\0');
                const auto length = ::readlink (candidate.c_str(), target.data(), target.size());

                // A target that is no UTF-8 is not followed: the path becomes text.
                if (length > 0 && (size_t) length < target.size()
                    && Quelm::UntrustedText::isValidUtf8 (target.data(), (size_t) length))
                {
                    ++links;
                    target.resize ((size_t) length);
                    if (target[0] == '/')
                        done.clear();
                    add (target, true);
                    continue;
                }
            }

            done = candidate;
        }

        return done.empty() ? std::string ("/") : done;
    }

    bool isPathAtOrBelow (const juce::String& path, const juce::String& folder)
    {
        const auto top = folder.trimCharactersAtEnd ("/");
        return path == top || path.startsWith (top + "/") || top.isEmpty();
    }

    /** The folder one name below the place that holds the path, if any. */
    juce::String driveFolderBelow (const juce::String& path, const juce::String& place, int depth)
    {
        auto rest = path.substring (place.length()).trimCharactersAtStart ("/");
        auto names = juce::StringArray::fromTokens (rest, "/", "");
        names.removeEmptyStrings();

        if (names.size() < depth)
            return {};

        names.removeRange (depth, names.size());
        return place + "/" + names.joinIntoString ("/");
    }

    bool reportAwayDrive (const juce::String& mountPoint, juce::String* awayMountPoint)
    {
        if (awayMountPoint != nullptr)
            *awayMountPoint = mountPoint;
        return false;
    }

    bool pathExists (const juce::String& path)
    {
        struct stat info
        {
        };
        return ::stat (path.toRawUTF8(), &info) == 0;
    }

    /** Whether the folder is missing or holds nothing: all that a drive that
        is away leaves of a library on it. Only a folder of the user's or
        root's is listed, never through a link at its name; anything else
        there is something on the disk. Not by FolderHandle, which asks this
        class about the links on its way. */
    bool isMissingOrEmpty (const juce::String& path)
    {
        struct stat info
        {
        };

        if (::lstat (path.toRawUTF8(), &info) != 0)
            return true;

        if (! S_ISDIR (info.st_mode) || (info.st_uid != ::geteuid() && info.st_uid != 0))
            return false;

        const int descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        auto* folder = descriptor >= 0 ? ::fdopendir (descriptor) : nullptr;

        if (folder == nullptr)
        {
            if (descriptor >= 0)
                ::close (descriptor);
            return false;
        }

        bool empty = true;

        while (const auto* entry = ::readdir (folder))
        {
            const std::string name (entry->d_name);

            if (name != "." && name != "..")
            {
                empty = false;
                break;
            }
        }

        ::closedir (folder);
        return empty;
    }
} // namespace

DrivePresence::Tables DrivePresence::getTables()
{
    const std::lock_guard<std::mutex> lock (drivePresenceLock());
    return drivePresenceTables();
}

void DrivePresence::setTables (const Tables& newTables)
{
    const std::lock_guard<std::mutex> lock (drivePresenceLock());
    drivePresenceTables() = newTables;
}

DrivePresence::RecordedDrives DrivePresence::getRecordedDrives()
{
    const std::lock_guard<std::mutex> lock (drivePresenceLock());
    return recordedLibraryDrives();
}

void DrivePresence::setRecordedDrives (const RecordedDrives& drives)
{
    const std::lock_guard<std::mutex> lock (drivePresenceLock());
    recordedLibraryDrives() = drives;
}

bool DrivePresence::isMountPoint (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    struct stat info
    {
    }, parent {};

    if (path == "/")
        return true;

    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    if (::stat (folder.getParentDirectory().getFullPathName().toRawUTF8(), &parent) == 0 && parent.st_dev != info.st_dev)
        return true;

    // A mount of the same file system (a bind mount) shows only in the table.
    for (const auto& mount : MountTable::read (getTables().mounts))
        if (mount.mountPoint == folder)
            return true;

    return false;
}

juce::String DrivePresence::mountPointOf (const juce::File& folder)
{
    auto current = resolveAllLinks (folder.getFullPathName().toStdString());
    struct stat info
    {
    };

    if (::stat (current.c_str(), &info) != 0)
        return {};

    while (current != "/")
    {
        const auto parent = parentFolderOf (current);
        struct stat above
        {
        };

        if (::stat (parent.c_str(), &above) != 0)
            return {};

        if (above.st_dev != info.st_dev)
            return juce::String::fromUTF8 (current.c_str());

        current = parent;
    }

    return {};
}

bool DrivePresence::isPresent (const juce::String& path, juce::String* awayMountPoint)
{
    if (path.isEmpty())
        return reportAwayDrive ({}, awayMountPoint);

    const auto given = juce::File::isAbsolutePath (path) ? juce::File (path).getFullPathName() : path;
    const auto resolved = juce::String::fromUTF8 (resolveAllLinks (given.toStdString()).c_str());
    const auto current = getTables();

    // A volume's folder exists only while it is mounted; named in any case.
    const auto volumes = Locations::system ("/Volumes").getFullPathName();

    for (const auto& candidate : { given, resolved })
    {
        if (! candidate.startsWithIgnoreCase (volumes + "/"))
            continue;

        const auto volume = driveFolderBelow (candidate, candidate.substring (0, volumes.length()), 1);

        if (volume.isNotEmpty() && ! juce::File (volume).isDirectory())
            return reportAwayDrive (volume, awayMountPoint);
    }

    // The desktop makes a folder in these places only for a drive it
    // mounts: one that is no mount point is left over from a drive now away.
    const auto places = current.removablePlaces.getFullPathName().trimCharactersAtEnd ("/");

    for (const auto& place : { places + "/media", places + "/run/media" })
    {
        if (! resolved.startsWith (place + "/") || isMountPoint (juce::File (place)))
            continue;

        const auto drive = driveFolderBelow (resolved, place, 2);

        if (drive.isNotEmpty() && ! isMountPoint (juce::File (drive)))
            return reportAwayDrive (drive, awayMountPoint);
    }

    // Administrators also make plain folders below "/mnt": one there is a
    // drive's place only when fstab names it (below) or a library was seen
    // on a drive mounted there, and then only while that library is gone:
    // one that is there on the disk outlived a drive that was retired.
    if (const auto mnt = places + "/mnt"; resolved.startsWith (mnt + "/"))
    {
        const auto drives = getRecordedDrives();

        for (const auto& [library, mountPoint] : drives)
        {
            if (! mountPoint.startsWith (mnt + "/") || ! isPathAtOrBelow (resolved, mountPoint)
                || isMountPoint (juce::File (mountPoint)))
                continue;

            const bool libraryOnTheDisk = std::any_of (drives.begin(), drives.end(), [&place = mountPoint] (const auto& other)
                {
                    return other.second == place && ! isMissingOrEmpty (other.first);
                });

            if (! libraryOnTheDisk)
                return reportAwayDrive (mountPoint, awayMountPoint);
        }
    }

    for (const auto& entry : MountTable::read (current.fstab))
    {
        const auto mountPoint = entry.mountPoint.getFullPathName();

        if (entry.source.startsWithChar ('#') || entry.type == "swap" || mountPoint == "/")
            continue;

        if (isPathAtOrBelow (resolved, mountPoint) && ! isMountPoint (entry.mountPoint))
            return reportAwayDrive (mountPoint, awayMountPoint);
    }

    // A library found on a drive of its own: while that drive is away, the
    // folder is missing, or only the empty mount point is left.
    for (const auto& [library, mountPoint] : getRecordedDrives())
    {
        if (! isPathAtOrBelow (given, library) && ! isPathAtOrBelow (resolved, library))
            continue;

        if ((! pathExists (library) || (library == mountPoint && isMissingOrEmpty (library)))
            && ! isMountPoint (juce::File (mountPoint)))
            return reportAwayDrive (mountPoint, awayMountPoint);
    }

    return true;
}

} // namespace platform
