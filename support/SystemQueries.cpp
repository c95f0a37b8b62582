#include "support/SystemQueries.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"
#include "support/UntrustedText.h"

#include "platform/DesktopNotifications.h"
#include "platform/FileSystemInfo.h"
#include "platform/FolderHandle.h"
#include "platform/LinkFreePath.h"
#include "platform/Locations.h"
#include "platform/MountTable.h"
#include "platform/PortSettings.h"
#include "platform/PreferenceStore.h"
#include "platform/PropertyList.h"
#include "platform/ReplacementFile.h"
#include "platform/SystemInfo.h"
#include "platform/TrustRule.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace Quelm
{

namespace
{
    mode_t openPermissionsFor (mode_t mode)
    {
        return S_ISDIR (mode) ? 0777 : 0666;
    }

    bool statPath (const juce::File& path, struct stat& info)
    {
        const auto text = path.getFullPathName();
        return text.isNotEmpty() && ::stat (text.toRawUTF8(), &info) == 0;
    }

    /** Changes the mode of exactly the file an O_PATH descriptor names (fchmod
        refuses such descriptors; their entry in /proc leads to that very file). */
    void changeMode (int fd, mode_t mode)
    {
        char name[48];
        std::snprintf (name, sizeof (name), "/proc/self/fd/%d", fd);
        ::chmod (name, mode);
    }

    /** Where the repair stands: the maker's shared folder, to know its
        families' folders, and where in it the entry lies. */
    struct RepairPlace
    {
        dev_t sharedDevice = 0;
        ino_t sharedInode = 0;
        bool sharedKnown = false;
        bool top = true, stickyTop = false, inShared = false, inFamily = false;
        std::string fileName;

        /** The user the repair runs for: only what they or root own is opened. */
        uid_t owner = 0;

        static RepairPlace start (bool stickyTop, uid_t owner)
        {
            RepairPlace place;
            place.stickyTop = stickyTop;
            place.owner = owner;
            struct stat info
            {
            };

            if (::stat (SharedFolder::getPath().getFullPathName().toRawUTF8(), &info) == 0)
            {
                place.sharedDevice = info.st_dev;
                place.sharedInode = info.st_ino;
                place.sharedKnown = true;
            }

            return place;
        }

        bool isShared (int fd) const
        {
            struct stat info
            {
            };
            return sharedKnown && ::fstat (fd, &info) == 0 && info.st_dev == sharedDevice && info.st_ino == sharedInode;
        }

        /** Whether the opened entry lies directly in the shared folder; for
            the first one, its parent tells. */
        bool liesInShared (int fd, bool isFolder) const
        {
            if (! top || ! isFolder)
                return inShared;

            const platform::LinkFreePath::Descriptor parent (::openat (fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            return parent.isValid() && isShared (parent.get());
        }
    };

    void repairEntry (int parentFd, const char* name, bool recursive, int depth, const RepairPlace& place);

    /** Repairs an opened file or folder and, for a folder, what lies below it.
        Works through descriptors and never follows a link, so an entry swapped
        for a link during the walk cannot send it elsewhere. False for anything
        but a file or a folder. */
    bool repairOpened (int fd, bool recursive, int depth, const RepairPlace& place)
    {
        struct stat info
        {
        };
        if (::fstat (fd, &info) != 0)
            return false;

        // Links, devices, pipes and sockets are left as they are.
        if (! S_ISDIR (info.st_mode) && ! S_ISREG (info.st_mode))
            return false;

        // Another user's entries stay as that user left them, and nothing
        // in another user's folder is touched.
        if (! platform::TrustRule::isOwnedBy (info, place.owner))
            return true;

        // A file of several names is left alone: another of its names may lie
        // outside the folder being repaired, kept closed by whoever made it.
        if (S_ISREG (info.st_mode) && info.st_nlink > 1)
            return true;

        // A family's settings stay their owner's alone: opened to all, anyone
        // could name the folders that the family's runs open and fill.
        if (S_ISREG (info.st_mode) && place.inFamily && place.fileName == "settings.json")
            return true;

        const bool isFolder = S_ISDIR (info.st_mode);
        const bool familyFolder = isFolder && place.liesInShared (fd, isFolder);
        auto wanted = openPermissionsFor (info.st_mode);

        // The folder asked for and the families' folders are opened to all
        // as the shared folder is, sticky: nobody may rename or replace what
        // another user keeps in them.
        if (isFolder && ((place.top && place.stickyTop) || familyFolder))
            wanted |= S_ISVTX;

        if ((info.st_mode & wanted) != wanted)
            changeMode (fd, (info.st_mode & 07777) | wanted);

        if (! isFolder || depth <= 0 || ! recursive)
            return true;

        auto inside = place;
        inside.top = false;
        inside.inShared = place.isShared (fd);
        inside.inFamily = familyFolder;

        for (const auto& name : platform::LinkFreePath::namesIn (fd))
            repairEntry (fd, name.c_str(), true, depth - 1, inside);

        return true;
    }

    /** Repairs one entry of an open folder, opened without following a link. */
    void repairEntry (int parentFd, const char* name, bool recursive, int depth, const RepairPlace& place)
    {
        const platform::LinkFreePath::Descriptor entry (::openat (parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (entry.isValid())
        {
            auto named = place;
            named.fileName = name;
            repairOpened (entry.get(), recursive, depth, named);
        }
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

bool isOpenToAllUsers (const juce::File& folder)
{
    struct stat info
    {
    };
    return statPath (folder, info) && S_ISDIR (info.st_mode) && (info.st_mode & 01777) == 01777;
}

bool hasOpenPermissions (const juce::File& path)
{
    struct stat info
    {
    };
    if (! statPath (path, info))
        return false;

    const auto wanted = openPermissionsFor (info.st_mode);
    return (info.st_mode & wanted) == wanted;
}

void fixFileAccess (const juce::File& path, bool recursive, int depth)
{
    // Only an absolute path: a relative one would depend on the working
    // folder of whoever runs this, possibly with administrator rights.
    const auto text = path.getFullPathName();
    if (! text.startsWithChar ('/'))
        return;

    repairEntry (AT_FDCWD, text.toRawUTF8(), recursive, depth, RepairPlace::start (false, ::geteuid()));
}

void openFolderToAllUsers (const juce::File& folder, bool recursive, int depth)
{
    const auto text = folder.getFullPathName();
    if (text.startsWithChar ('/'))
        repairEntry (AT_FDCWD, text.toRawUTF8(), recursive, depth, RepairPlace::start (true, ::geteuid()));
}

void fixFileAccess (const juce::String& path, bool recursive, int depth)
{
    if (path.startsWithChar ('/'))
        fixFileAccess (juce::File (path), recursive, depth);
}

bool fixFileAccessWithoutLinks (const juce::File& folder, const juce::File& path, uid_t trustedOwner, bool recursive,
    int depth)
{
    using platform::LinkFreePath;

    const auto folderNames = LinkFreePath::namesOf (folder.getFullPathName());
    const auto names = LinkFreePath::namesOf (path.getFullPathName());

    if (! folderNames.has_value() || ! names.has_value() || names->size() < folderNames->size())
        return false;

    for (int i = 0; i < folderNames->size(); ++i)
        if (names->strings[i] != folderNames->strings[i])
            return false;

    // The folder is the anchor that was checked; below it the walk goes on
    // one name at a time, and the repair acts only on what the walk opened.
    auto parent = LinkFreePath::openFolder (folder.getFullPathName(), trustedOwner);

    if (! parent.isValid())
        return false;

    if (names->size() == folderNames->size())
        return repairOpened (parent.get(), recursive, depth, RepairPlace::start (true, trustedOwner));

    juce::StringArray below;
    for (int i = folderNames->size(); i < names->size() - 1; ++i)
        below.add (names->strings[i]);

    parent = LinkFreePath::openFolder (parent.get(), below);

    if (! parent.isValid())
        return false;

    const LinkFreePath::Descriptor entry (::openat (parent.get(), names->strings.getLast().toRawUTF8(),
        O_PATH | O_NOFOLLOW | O_CLOEXEC));

    auto place = RepairPlace::start (false, trustedOwner);
    place.fileName = names->strings.getLast().toStdString();
    place.inFamily = place.liesInShared (parent.get(), true);

    return entry.isValid() && repairOpened (entry.get(), recursive, depth, place);
}

void openSharedFolder (const juce::File& folder)
{
    const auto text = folder.getFullPathName();

    if (! text.startsWithChar ('/'))
        return;

    const platform::LinkFreePath::Descriptor opened (::open (text.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto user = ::geteuid();
    struct stat info
    {
    };

    // Made by another user, it and all it holds are that user's to open:
    // a file in it may be another name of one of this user's own.
    if (! opened.isValid() || ::fstat (opened.get(), &info) != 0 || ! platform::TrustRule::isOwnedBy (info, user))
        return;

    if ((info.st_mode & 0777) != 0777)
        repairOpened (opened.get(), true, 10, RepairPlace::start (false, user));

    // Open to all, as it must be, but sticky: a user may add to it without
    // being able to remove or replace what another user keeps there.
    if (::fstat (opened.get(), &info) == 0 && (info.st_mode & S_ISVTX) == 0)
        changeMode (opened.get(), (info.st_mode & 07777) | S_ISVTX);

    // The families' folders an earlier repair opened without it, the same.
    for (const auto& name : platform::LinkFreePath::namesIn (opened.get()))
    {
        const platform::LinkFreePath::Descriptor family (::openat (opened.get(), name.c_str(),
            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (family.isValid() && ::fstat (family.get(), &info) == 0 && platform::TrustRule::isOwnedBy (info, user)
            && (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)
            changeMode (family.get(), (info.st_mode & 07777) | S_ISVTX);
    }
}

void createFolderWithOpenAccess (const juce::File& folder)
{
    platform::FolderHandle::create (folder.getFullPathName(), SharedFolder::folderMode, ::geteuid());
}

bool ensureSharedFolder()
{
    const auto folder = SharedFolder::getPath();
    juce::String whyNot;

    if (! SharedFolder::openTop (&whyNot).isValid())
    {
        Logging::logMessage ("Not using the shared folder " + folder.getFullPathName().quoted() + ": " + whyNot,
            LogLevel::error);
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

bool setSystemPreference (const juce::String& domain, const juce::String& key, const juce::String& value)
{
    return platform::PreferenceStore::forAllUsers().set (domain, key, value);
}

juce::String getSystemPreference (const juce::String& domain, const juce::String& key)
{
    const auto value = platform::PreferenceStore::forAllUsers().get (domain, key);
    return value.isString() ? value.toString() : juce::String();
}

bool removeSystemPreference (const juce::String& domain, const juce::String& key)
{
    return platform::PreferenceStore::forAllUsers().remove (domain, key);
}

} // namespace Quelm
