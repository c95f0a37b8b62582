#include "support/SystemQueries.h"
#include "platform/UntrustedText.h"
#include "support/EntryName.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"

#include "platform/DesktopNotifications.h"
#include "platform/FileSystemInfo.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/MountTable.h"
#include "platform/PortSettings.h"
#include "platform/PreferenceStore.h"
#include "platform/PropertyList.h"
#include "platform/RaceSteps.h"
#include "platform/ReplacementFile.h"
#include "platform/SystemInfo.h"
#include "platform/TrustRule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace Quelm
{

namespace
{
    bool statPath (const juce::File& path, struct stat& info)
    {
        const auto text = path.getFullPathName();
        return text.isNotEmpty() && ::stat (text.toRawUTF8(), &info) == 0;
    }

    /** Changes the mode of exactly the file a descriptor names, O_PATH ones
        too (fchmod refuses those; their entry in /proc leads to that very file). */
    void changeMode (int fd, mode_t mode)
    {
        char name[48];
        std::snprintf (name, sizeof (name), "/proc/self/fd/%d", fd);
        ::chmod (name, mode);
    }

    /** Whose entries a repair opens up, and how it treats folders. */
    struct RepairRule
    {
        /** The user it works for; root's entries too only where the program
            keeps its own fixed folders (and in the user's own runs). */
        uid_t user = 0;
        bool rootsEntriesToo = true;

        /** Folders it opens get the sticky bit, so that nobody may rename or
            replace what another user keeps in them; below the top, the user's
            own 0755 folders stay as they are. */
        bool stickyTop = false, stickyBelow = false;
    };

    bool mayChange (const struct stat& info, const RepairRule& rule)
    {
        return rule.rootsEntriesToo ? platform::TrustRule::isOwnedBy (info, rule.user) : info.st_uid == rule.user;
    }

    /** The mode an entry gets, or none when it stays as it is. */
    std::optional<mode_t> repairedMode (const struct stat& info, bool top, const RepairRule& rule)
    {
        const auto mode = (mode_t) (info.st_mode & 07777);

        if ((! S_ISDIR (info.st_mode) && ! S_ISREG (info.st_mode)) || ! mayChange (info, rule))
            return {};

        // A file of several names is left alone: another of its names may lie
        // outside the folder being repaired, kept closed by whoever made it.
        if (S_ISREG (info.st_mode))
            return info.st_nlink > 1 ? std::optional<mode_t>() : (mode_t) (mode | 0666);

        if (! (top ? rule.stickyTop : rule.stickyBelow))
            return (mode_t) (mode | 0777);

        // Without the sticky bit, a folder open to all would make every link
        // in it one that anyone could have placed.
        if (! top && info.st_uid == rule.user && mode == 0755)
            return {};

        return (mode_t) (mode | 0777 | S_ISVTX);
    }

    /** Repairs the entry at a name of an open folder as it is, never
        through a link: opened for its status and mode alone. */
    void repairFileAt (const platform::FolderHandle& folder, const char* name, bool top, const RepairRule& rule)
    {
        const platform::Descriptor file (::openat (folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info
        {
        };

        if (file.isValid() && ::fstat (file.get(), &info) == 0)
            if (const auto mode = repairedMode (info, top, rule); mode.has_value() && *mode != (info.st_mode & 07777))
                changeMode (file.get(), *mode);
    }

    void repairFolderEntries (const platform::FolderHandle& folder, int depth, const RepairRule& rule);

    /** Repairs an opened folder and, down to depth, what lies below it; every
        entry is opened without following a link, so one swapped for a link
        during the walk cannot send it elsewhere. */
    void repairFolder (const platform::FolderHandle& folder, bool top, bool recursive, int depth, const RepairRule& rule)
    {
        const auto info = folder.status();

        if (! S_ISDIR (info.st_mode) || ! mayChange (info, rule))
            return;

        auto mode = repairedMode (info, top, rule);

        if (mode.has_value() && *mode == (info.st_mode & 07777))
            mode.reset();

        // Opened without the sticky bit, it is one in which others could swap
        // entries: then what it holds is walked first, while it is not.
        const bool changeLast = mode.has_value() && (*mode & S_ISVTX) == 0 && (*mode & S_IWOTH) != 0;

        if (mode.has_value() && ! changeLast)
            changeMode (folder.get(), *mode);

        if (recursive && depth > 0)
            repairFolderEntries (folder, depth, rule);

        if (changeLast)
            changeMode (folder.get(), *mode);
    }

    void repairFolderEntries (const platform::FolderHandle& folder, int depth, const RepairRule& rule)
    {
        for (const auto& [entry, name] : EntryName::listIn (folder))
        {
            platform::RaceSteps::reach ("repair-before-open", name);

            if (S_ISDIR (entry.info.st_mode))
            {
                if (const auto inside = folder.openFolderWithoutLinks (name); inside.isValid())
                    repairFolder (inside, false, true, depth - 1, rule);

                continue;
            }

            repairFileAt (folder, entry.name.c_str(), false, rule);
        }
    }

    /** Repairs the entry at a name of an open folder, a file or a folder,
        never through a link. */
    void repairEntryIn (const platform::FolderHandle& parent, const juce::String& name, bool recursive, int depth,
        const RepairRule& rule)
    {
        if (! parent.isValid() || ! platform::FolderHandle::isPlainName (name))
            return;

        if (const auto folder = parent.openFolderWithoutLinks (name); folder.isValid())
        {
            repairFolder (folder, true, recursive, depth, rule);
            return;
        }

        repairFileAt (parent, name.toRawUTF8(), true, rule);
    }

    /** The maker's folder and every family's folder in it, open to all and
        sticky: the folders alone, never what they hold. */
    void openMakerAndFamilyFolders (const platform::FolderHandle& maker)
    {
        const RepairRule rule { maker.getUser(), true, true, true };
        repairFolder (maker, true, false, 0, rule);

        for (const auto& [entry, name] : EntryName::listIn (maker))
            if (S_ISDIR (entry.info.st_mode))
                if (const auto family = maker.openFolderWithoutLinks (name); family.isValid())
                    repairFolder (family, true, false, 0, rule);
    }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        struct stat infoA
        {
        }, infoB {};
        return statPath (a, infoA) && statPath (b, infoB)
               && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    }

    bool isValidUtf8 (const std::string& text)
    {
        return UntrustedText::isValidUtf8 (text.data(), text.size());
    }

    juce::String pluginDomain (const std::string& maker, const std::string& product)
    {
        char domain[1024];
        std::snprintf (domain, sizeof (domain), "com.%s.plugins.%s", maker.c_str(), product.c_str());
        if (! isValidUtf8 (domain))
            return {};
        return juce::String::fromUTF8 (domain);
    }
} // namespace

//==============================================================================
void showSystemNotification (const juce::String& applicationName, const juce::String& title, const juce::String& text)
{
    if (! platform::DesktopNotifications::show (applicationName, title, text))
        Logging::logMessage ("Notification: " + title + " - " + text, LogLevel::info);
}

void shutdownSystemNotifications()
{
}

//==============================================================================
int getAccessFlags (const juce::File& path)
{
    const auto text = path.getFullPathName();
    if (text.isEmpty() || ::access (text.toRawUTF8(), F_OK) != 0)
        return 0;

    int flags = accessExists;
    if (::access (text.toRawUTF8(), R_OK) == 0)
        flags |= accessRead;
    if (::access (text.toRawUTF8(), W_OK) == 0)
        flags |= accessWrite;
    if (::access (text.toRawUTF8(), X_OK) == 0)
        flags |= accessExecute;
    return flags;
}

bool accessFlagsEqual (int flags, int expected)
{
    return (flags & 15) == expected;
}

bool isFolderWritable (const juce::File& folder)
{
    if (! folder.isDirectory() || ! folder.hasWriteAccess() || getAccessFlags (folder) != 15)
        return false;

    // Tried through the folder as opened, never by path: a library folder
    // is one that other users can write, and may hold their links.
    const auto opened = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid());
    return opened.isValid() && isFolderWritable (opened);
}

bool isFolderWritable (const platform::FolderHandle& opened)
{
    if (::faccessat (opened.get(), ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0)
        return false;

    // A Random of its own: callers on several threads may test at once.
    const auto suffix = juce::String (juce::Random().nextInt());
    const auto testFile = "fileTest" + suffix;
    const auto testFolder = "folderTest" + suffix;
    const auto text = "test" + suffix;

    // Every step runs, so that whatever can be cleaned up is.
    const auto file = opened.createFile (testFile, 0600);
    const bool wrote = file.isValid() && platform::writeAll (file.get(), text.toRawUTF8(), text.getNumBytesAsUTF8());
    const bool deletedFile = file.isValid() && opened.remove (testFile);
    const bool createdFolder = opened.createFolder (testFolder, 0700).isValid();
    const bool deletedFolder = createdFolder && opened.remove (testFolder);

    return wrote && deletedFile && createdFolder && deletedFolder;
}

bool isDriveFull (const platform::FolderHandle& folder)
{
    if (! folder.isValid())
        return false;

    const auto name = ".ardeno-space-" + juce::String::toHexString (juce::Random().nextInt64());
    int error = 0;

    if (const auto probe = folder.createFile (name, 0600); ! probe.isValid())
    {
        error = errno;
    }
    else
    {
        const std::vector<char> block (4096, 0);

        if (! platform::writeAll (probe.get(), block.data(), block.size()) || ::fsync (probe.get()) != 0)
            error = errno;

        folder.remove (name);
    }

    return error == ENOSPC || error == EDQUOT;
}

bool isDriveFull (const juce::File& folder)
{
    auto existing = folder;

    while (! existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    return isDriveFull (platform::FolderHandle::open (existing.getFullPathName(), ::geteuid()));
}

bool isOpenToAllUsers (const juce::File& folder)
{
    const auto opened = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid());
    const auto info = opened.status();
    return opened.isValid() && S_ISDIR (info.st_mode) && (info.st_mode & 01777) == 01777;
}

void openFolderToAllUsers (const juce::File& folder, bool recursive, int depth)
{
    const auto text = folder.getFullPathName();
    if (! text.startsWithChar ('/') || text == "/")
        return;

    const auto user = ::geteuid();
    repairEntryIn (platform::FolderHandle::open (folder.getParentDirectory().getFullPathName(), user),
        folder.getFileName(), recursive, depth, { user, true, true, true });
}

namespace
{
    /** The folder at a path inside (or equal to) another as written: the
        other reached from "/", then one name at a time, never through a link
        and only through folders that keep entries for their owners. */
    platform::FolderHandle openInsideWithoutLinks (const juce::File& folder, const juce::File& path, uid_t user,
        juce::String* whyNot)
    {
        const auto folderText = folder.getFullPathName(), pathText = path.getFullPathName();

        if (! folderText.startsWithChar ('/') || (pathText != folderText && ! path.isAChildOf (folder)))
        {
            if (whyNot != nullptr)
                *whyNot = "not inside " + folderText.quoted();

            return {};
        }

        auto opened = platform::FolderHandle::openWithoutLinks (folderText, user, whyNot);

        if (pathText == folderText)
            return opened;

        for (const auto& name : juce::StringArray::fromTokens (path.getRelativePathFrom (folder), "/", ""))
        {
            if (! opened.isValid())
                break;

            platform::RaceSteps::reach ("repair-before-open", name);
            opened = opened.openFolderWithoutLinks (name, whyNot);
        }

        return opened;
    }
} // namespace

bool fixFileAccessWithoutLinks (const juce::File& folder, const juce::File& path, uid_t requester, bool rootsEntriesToo,
    juce::String* whyNot)
{
    const auto target = openInsideWithoutLinks (folder, path, requester, whyNot);

    if (! target.isValid())
        return false;

    const RepairRule rule { requester, rootsEntriesToo, true, true };

    if (! mayChange (target.status(), rule))
    {
        if (whyNot != nullptr)
            *whyNot = target.status().st_uid == 0 ? "it belongs to root" : "it belongs to another user";

        return false;
    }

    // Only the folder the repair was asked for is a library's top.
    repairFolder (target, path == folder, true, 10, rule);
    return true;
}

bool openSharedFolderWithoutLinks (const juce::File& makerFolder, uid_t requester, juce::String* whyNot)
{
    const auto maker = platform::FolderHandle::openWithoutLinks (makerFolder.getFullPathName(), requester, whyNot);

    if (! maker.isValid())
        return false;

    openMakerAndFamilyFolders (maker);
    return true;
}

void openSharedFolder (const juce::File& folder)
{
    const auto text = folder.getFullPathName();

    if (! text.startsWithChar ('/') || text == "/")
        return;

    // Made by another user, it and all it holds are that user's to open.
    const auto parent = platform::FolderHandle::open (folder.getParentDirectory().getFullPathName(), ::geteuid());
    const auto maker = parent.openFolderWithoutLinks (folder.getFileName());

    if (maker.isValid())
        openMakerAndFamilyFolders (maker);
}

bool ensureSharedFolder (juce::String* whyNot)
{
    const auto folder = SharedFolder::getPath();
    juce::String why;

    if (! SharedFolder::openTop (&why).isValid())
    {
        Logging::logMessage ("Not using the shared folder " + folder.getFullPathName().quoted() + ": " + why,
            LogLevel::error);

        if (whyNot != nullptr)
            *whyNot = why;

        return false;
    }

    openSharedFolder (folder);
    return isFolderWritable (folder);
}

//==============================================================================
juce::String getFileSystemType (const juce::File& path)
{
    if (const auto type = platform::FileSystemInfo::forPath (path))
        return type->name;
    return {};
}

bool volumeIgnoresOwnership (const juce::File& path)
{
    const auto type = platform::FileSystemInfo::forPath (path);
    return type.has_value() && ! type->keepsOwnership;
}

bool isCaseSensitiveVolume (const juce::File& path)
{
    const auto type = platform::FileSystemInfo::forPath (path);
    return type.has_value() && type->caseSensitive;
}

int getNumMountedVolumes()
{
    return (int) platform::MountTable::userVolumes().size();
}

std::vector<std::pair<juce::String, juce::String>> getMountedVolumes()
{
    std::vector<std::pair<juce::String, juce::String>> result;
    const auto volumes = platform::MountTable::userVolumes();

    for (size_t i = 0; i < volumes.size(); ++i)
    {
        const auto& volume = volumes[i];

        // Small volumes after the system's are partitions, not drives for content.
        if (i > 0 && volume.mountPoint.getVolumeTotalSize() <= 3000000000LL)
            continue;

        result.emplace_back (volume.mountPoint.getFullPathName(), platform::MountTable::volumeName (volume));
    }

    return result;
}

juce::File getCanonicalVolumePath (const juce::File& path)
{
    const auto volumes = platform::Locations::system ("/Volumes");
    if (! path.exists() || ! path.isAChildOf (volumes) || ! isOnSystemVolume (path))
        return path;

    // "<volume name>/rest": without the volume's name it is the path from "/".
    auto parts = juce::StringArray::fromTokens (path.getRelativePathFrom (volumes), "/", {});
    parts.remove (0);
    const auto candidate = platform::Locations::system ("/" + parts.joinIntoString ("/"));

    return sameFile (candidate, path) ? candidate : path;
}

bool isOnSystemVolume (const juce::File& path)
{
    auto library = platform::Locations::system ("/Library");
    if (! library.isDirectory())
        library = platform::Locations::system ("/");

    struct stat pathInfo
    {
    }, libraryInfo {};
    return statPath (path, pathInfo) && statPath (library, libraryInfo)
           && pathInfo.st_dev == libraryInfo.st_dev;
}

//==============================================================================
juce::String getBundleVersion (const juce::File& bundle)
{
    const auto info = platform::PropertyList::readFile (bundle.getChildFile ("Contents/Info.plist"));
    if (! info.isObject())
        return {};

    const auto shortVersion = info.getProperty ("CFBundleShortVersionString", {}).toString();
    return shortVersion.isNotEmpty() ? shortVersion
                                     : info.getProperty ("CFBundleVersion", {}).toString();
}

juce::String getMacOSVersion()
{
    // This system's own version ("12" for Debian 12) would be compared with
    // macOS versions; the port settings name one instead.
    return platform::PortSettings::getMacOSVersion();
}

juce::int64 getMillisecondsSinceBoot()
{
    const auto bootTime = platform::SystemInfo::getBootTimeMicroseconds();
    if (! bootTime.has_value())
        return 0;

    using namespace std::chrono;
    const auto now = (juce::int64) duration_cast<microseconds> (system_clock::now().time_since_epoch()).count();
    return (now - *bootTime) / 1000;
}

bool isRunningUnderRosetta()
{
    return platform::SystemInfo::isProcessTranslated();
}

bool isUserInteracting()
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return true;
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}

//==============================================================================
bool setPluginPreference (const std::string& maker, const std::string& product,
    const std::string& key, const std::string& value)
{
    const auto domain = pluginDomain (maker, product);
    if (domain.isEmpty() || ! isValidUtf8 (key) || ! isValidUtf8 (value))
        return false;

    return platform::PreferenceStore::forCurrentUser().set (domain,
        juce::String::fromUTF8 (key.data(), (int) key.size()),
        juce::String::fromUTF8 (value.data(), (int) value.size()));
}

std::string getPluginPreference (const std::string& maker, const std::string& product,
    const std::string& key, const std::string& defaultValue)
{
    const auto domain = pluginDomain (maker, product);
    if (domain.isEmpty() || ! isValidUtf8 (key))
        return defaultValue;

    // Only texts are stored here; anything else counts as no value.
    const auto value = platform::PreferenceStore::forCurrentUser()
                           .get (domain, juce::String::fromUTF8 (key.data(), (int) key.size()));
    return value.isString() ? value.toString().toStdString() : defaultValue;
}

} // namespace Quelm
