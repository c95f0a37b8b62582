#include "products/ProductManager.h"

#include "platform/AuthorizationLauncher.h"
#include "platform/DrivePresence.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/RaceSteps.h"
#include "platform/TrustRule.h"
#include "products/CleanupPelorinContentJob.h"
#include "products/FirstRunJob.h"
#include "products/ForeignEntry.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/FileSystemUtilities.h"
#include "support/Logging.h"
#include "support/SharedJsonFile.h"
#include "support/SystemQueries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const flagshipMaker = "Quelm";
const char* const flagshipProduct = "Pelorin";
const char* const contentPathKey = "ContentPath";
const char* const libraryDrivesKey = "/library_drives";

const char* const contentSubfolders[] = { "NKS", "Presets", "Samples", "Skins" };
constexpr mode_t contentSubfolderMode = 0755;

// The folders above a library are the program's own; only a library's top
// takes what other users of the machine add, each keeping their own.
constexpr mode_t contentParentMode = 0755;
constexpr mode_t libraryTopMode = 01777;

bool isFlagship (const juce::String& family)
{
    return family.equalsIgnoreCase (flagshipProduct);
}

juce::String placeholderFor (const juce::String& family)
{
    return "$" + family.toLowerCase() + "$";
}

/** What the access flags of a folder allow, for the family log line. */
juce::String describeAccess (const juce::File& folder)
{
    static const char* const descriptions[] = {
        "no access at all",
        "list only (no read or write access)",
        "write only (no list or read)",
        "list / write (no read access)",
        "read only (no list or write)",
        "list / read (no write access)",
        "read / write (no list access)",
        "normal"
    };

    return descriptions[Quelm::getAccessFlags (folder) & 7];
}

juce::String describeFileSystem (const juce::File& folder)
{
    const auto type = Quelm::getFileSystemType (folder);

    if (type.isEmpty())
        return {};

    return Quelm::volumeIgnoresOwnership (folder) ? " (" + type + ", ignores ownership)"
                                                  : " (" + type + ")";
}

juce::File fileFromSetting (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool sameFolderIgnoringCase (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

juce::String userNameOf (uid_t owner)
{
    const auto name = platform::TrustRule::loginNameOf (owner);
    return name.isNotEmpty() ? name : "with the id " + juce::String ((int) owner);
}

/** The owner of the folder, or of the nearest folder above it that is there. */
uid_t ownerOfNearest (const juce::File& folder)
{
    struct stat info
    {
    };

    for (auto existing = folder;; existing = existing.getParentDirectory())
        if (::lstat (existing.getFullPathName().toRawUTF8(), &info) == 0 || existing.getParentDirectory() == existing)
            return info.st_uid;
}

/** Whether a family's settings file is another user's: the file itself, or,
    not made yet, the family's folder it is to be made in. */
bool familySettingsAreAnotherUsers (const juce::File& file)
{
    struct stat info
    {
    };

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return info.st_uid != ::geteuid();

    return ::lstat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid != ::geteuid()
           && info.st_uid != 0;
}

/** Whether the user's own settings hold a usable library folder for the family. */
bool hasOwnLibraryChoice (const Quelm::JsonFile& ownSettings, const juce::String& family)
{
    return isValidLibraryPath (ownSettings.get<juce::String> (ProductManager::getOwnLibraryChoiceKey (family), {}));
}

/** The content folders a library holds from the moment others may write in it. */
juce::StringArray contentFolderNames()
{
    return juce::StringArray (contentSubfolders, (int) std::size (contentSubfolders));
}

/** A new library is born closed: its content folders are made in it as
    this user's while no one else may write there, and it is opened to all
    only then, so that none of another user's can stand in their place. */
bool makeClosedLibrary (const platform::FolderHandle& parent, const juce::String& name, juce::String& why)
{
    const auto library = parent.createFolder (name, 0700, &why);
    return library.isValid() && ElevatedOperations::fillNewLibrary (library, name, contentFolderNames(), ::geteuid(), &why);
}

/** Whether a content folder's name in the library is another user's. */
bool holdsAnotherUsersContentFolder (const juce::File& folder)
{
    struct stat info
    {
    };

    return std::any_of (std::begin (contentSubfolders), std::end (contentSubfolders), [&] (const char* name)
        {
            return ::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid != ::geteuid();
        });
}

/** Root refused a library of another user's by the trust rule: no more
    rights would change that, only a run as that user. */
bool isRefusedToRoot (const juce::File& folder)
{
    return ::geteuid() == 0 && ownerOfNearest (folder) != 0;
}

/** Whether another user's entry stands in a folder that is not that user's
    (a shared folder open to all, one of root's): put where the program's
    own goes, not a library in that user's own folders. */
bool isPlantedByAnotherUser (const juce::File& entry, const struct stat& info)
{
    struct stat parent
    {
    };

    return ForeignEntry::isAnotherUsers (info) && entry.getParentDirectory() != entry
           && ::lstat (entry.getParentDirectory().getFullPathName().toRawUTF8(), &parent) == 0 && parent.st_uid != info.st_uid;
}

} // namespace

//==============================================================================
bool isValidLibraryPath (const juce::String& path)
{
    for (auto character : path)
        if (character < 32)
            return false;

    return path.startsWithChar ('/');
}

std::vector<FolderCandidate> getPresetFolderCandidates()
{
    const auto folder = platform::Locations::system ("/Library/Audio/Presets/Quelm");

    std::vector<FolderCandidate> candidates { { folder.getFullPathName(), folder.getBytesFreeOnVolume() } };

    std::stable_sort (candidates.begin(), candidates.end(),
        [] (const FolderCandidate& a, const FolderCandidate& b)
        {
            return a.freeBytes > b.freeBytes;
        });

    return candidates;
}

//==============================================================================
void ProductManager::addFamily (const juce::String& family, bool hasContent)
{
    families.addIfNotAlreadyThere (family);
    families.sort (true);

    if (hasContent)
        familiesWithoutContent.erase (family.toLowerCase());
    else
        familiesWithoutContent.insert (family.toLowerCase());

    juce::String libraryFolder, leftOut;
    bool ownChoice = false;

    {
        const juce::ScopedLock sl (getFamilySettingsLock());

        // Whose the family's settings are is decided here, once: by whoever
        // makes them first. Another user's run starting at the same moment
        // finds them made, and goes on with a library choice of its own.
        // Only a run that takes the family's library from them needs them:
        // one with a library of its own leaves them to a user without one,
        // and a family without content has no library to choose.
        platform::RaceSteps::reach ("family-claim", family);
        const bool claims = hasContent && ! hasOwnLibraryChoice (settings, family);

        if (claims)
            Quelm::SharedJsonFile::claim (getFamilySettingsFile (family));

        platform::RaceSteps::reach ("family-claimed", family);

        // A run that does not take the family keeps its records in its own
        // settings. Only a run with no library to choose otherwise reads
        // another user's, to say why it cannot take them.
        const bool ownRecords = keepsFamilyRecordsOfItsOwn (family);
        std::optional<Quelm::SharedJsonFile> familySettings;

        if (! ownRecords || (hasContent && ! hasOwnLibraryChoice (settings, family)))
            familySettings.emplace (getFamilySettingsFile (family));

        // Without a root there is no user folder to record; a child of an
        // empty File would be a folder at the top of the disk. A run that
        // does not take the family makes no user folder for it: made first,
        // it would be that user's, and no use to the user who takes the
        // family. Another user's settings, claimed first, cannot be saved by
        // this run at any start, and settings that did not read are never
        // saved over, which the family's left-out line says.
        if (const auto root = getUserContentRoot(); root != juce::File() && ! ownRecords
                                                    && ! familySettingsAreAnotherUsers (getFamilySettingsFile (family))
                                                    && Quelm::SharedJsonFile::whyNotTakenIn (familySettings->getFile()).isEmpty())
        {
            const auto expected = root.getChildFile (family.toLowerCase());
            const auto stored = fileFromSetting (familySettings->get<juce::String> ("/user_folder", {}));

            // A folder that could not be made is not recorded: the one
            // recorded before, if any, stays in use.
            if (! sameFolderIgnoringCase (stored, expected) && makeUserFolder (expected))
            {
                familySettings->set ("/user_folder", expected.getFullPathName());
                saveFamilySettings (*familySettings, "the user folder of " + family);
            }
        }

        if (hasContent)
        {
            ownChoice = usesOwnLibraryChoice (family, settings);
            platform::RaceSteps::reach ("family-decided", family);
            libraryFolder = ownChoice ? settings.get<juce::String> (getOwnLibraryChoiceKey (family), {})
                                      : familySettings->get<juce::String> ("/library_folder", {});

            // Written by hand for a family whose shared settings turned out to
            // be this user's, or could not be made at all.
            if (const auto written = settings.get<juce::String> (getOwnLibraryChoiceKey (family), {}); ! ownChoice && written.isNotEmpty())
            {
                const auto familyFile = getFamilySettingsFile (family).getFullPathName();
                struct stat info
                {
                };
                const bool made = ::lstat (familyFile.toRawUTF8(), &info) == 0;

                Quelm::Logging::logMessage ("Family: " + family + ": the library folder " + written.quoted() + " in "
                                                + settings.getFile().getFullPathName().quoted()
                                                + " is not used: the family's settings in " + familyFile.quoted()
                                                + (made ? " are this user's own, so they choose its library"
                                                        : " could not be made")
                                                + "; a choice of one's own counts only where they are another user's",
                    Quelm::LogLevel::warning);
            }

            // Settings that did not read may choose a library anywhere: none
            // is used, and the family is left out (see findUnreadFamilySettings).
            if (leftOut = whyFamilySettingsUnread (family); leftOut.isNotEmpty())
            {
                // Why they did not read was said as they were read.
                Quelm::Logging::logMessage ("Family: " + family + " left out: its settings in "
                                                + getFamilySettingsFile (family).getFullPathName().quoted() + " were ignored",
                    Quelm::LogLevel::warning);
                libraryFolder.clear();
            }

            if (libraryFolder.isNotEmpty() && ! isValidLibraryPath (libraryFolder))
            {
                Quelm::Logging::logMessage ("Family: " + family + " ignoring malformed library folder " + libraryFolder.quoted(),
                    Quelm::LogLevel::warning);
                libraryFolder.clear();
            }

            if (libraryFolder.isNotEmpty())
                libraryFolder = Quelm::getCanonicalVolumePath (juce::File (libraryFolder)).getFullPathName();

            // The preference is this user's, but may name the other user's library.
            if (libraryFolder.isEmpty() && isFlagship (family) && ! ownChoice && leftOut.isEmpty())
            {
                auto preference = juce::String::fromUTF8 (Quelm::getPluginPreference (flagshipMaker, flagshipProduct,
                    contentPathKey, {})
                                                              .c_str());

                if (preference.isNotEmpty() && ! isValidLibraryPath (preference))
                {
                    Quelm::Logging::logMessage ("Family: " + family + " ignoring malformed registry content path " + preference.quoted(),
                        Quelm::LogLevel::warning);
                    preference.clear();
                }

                if (preference.isNotEmpty())
                {
                    familySettings->set ("/library_folder", preference);
                    saveFamilySettings (*familySettings, "the library folder of " + family);
                    libraryFolder = preference;
                }
            }
        }
    }

    if (hasContent)
    {
        if (libraryFolder.isEmpty() && leftOut.isEmpty())
        {
            const auto defaultFolder = getDefaultLibraryFolder (family, true);

            // Unrecorded, the default is still this run's folder: the next
            // start finds it again. Where the shared settings are another
            // user's, so is the default library: only a choice of this
            // user's own is recorded.
            if (defaultFolder != juce::File() && (ownChoice || setLibraryFolder (family, defaultFolder, false).failed()))
                useLibraryFolder (family, defaultFolder, false);
        }

        const auto folder = fileFromSetting (libraryFolder);

        Quelm::Logging::logMessage ("Family: " + family + " @ " + libraryFolder.quoted() + " : "
                                        + describeAccess (folder) + describeFileSystem (folder),
            Quelm::LogLevel::info);

        if (juce::String why; libraryFolder.isNotEmpty() && ! isLibraryDriveConnected (libraryFolder, &why))
            logOnce ("Family: " + family + " skipped: " + why, Quelm::LogLevel::warning);
        else if (libraryFolder.isNotEmpty())
            recordLibraryDrive (folder);

        if (libraryFolder.isNotEmpty())
        {
            const juce::ScopedWriteLock sl (placeholderLock);
            placeholders[placeholderFor (family)] = folder.getFullPathName();
        }

        // Once per product list: the flagship's old factory content gets its current layout.
        if (const auto content = getContentFolder (family); isFlagship (family) && content.isNotEmpty())
            poolA.addJob (new CleanupPelorinContentJob (*this, content + "/Presets/"), true);
    }
    else
    {
        Quelm::Logging::logMessage ("Family: " + family + " has no content folder", Quelm::LogLevel::info);
    }

    listeners.call ([&family] (Listener& l)
        {
            l.familyChanged (family);
        });
}

juce::Result ProductManager::setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders)
{
    // The shared settings choose the library of the user they belong to;
    // this user's own choice serves this user alone.
    if (usesOwnLibraryChoice (family, settings))
    {
        settings.set (getOwnLibraryChoiceKey (family), folder.getFullPathName());

        if (! settings.save())
            return juce::Result::fail ("Unable to set library to: '" + folder.getFullPathName()
                                       + "'. The settings file " + settings.getFile().getFullPathName()
                                       + " could not be saved.");

        Quelm::Logging::logMessage ("Family: " + family + ": the settings in " + getFamilySettingsFile (family).getFullPathName()
                                        + " are not this user's; its own library folder " + folder.getFullPathName().quoted()
                                        + " is kept in " + settings.getFile().getFullPathName(),
            Quelm::LogLevel::info);
    }
    else
    {
        const juce::ScopedLock sl (getFamilySettingsLock());
        Quelm::SharedJsonFile familySettings (getFamilySettingsFile (family));
        familySettings.set ("/library_folder", folder.getFullPathName());

        // Used without its record, the folder would revert at the next start.
        if (! saveFamilySettings (familySettings, "the library folder of " + family))
            return juce::Result::fail ("Unable to set library to: '" + folder.getFullPathName()
                                       + "'. The settings file " + familySettings.getFile().getFullPathName()
                                       + " could not be saved.");
    }

    // Chosen again, the folder counts as it is now: a drive recorded for it
    // may have been retired, its library kept on the disk.
    forgetLibraryDrive (folder);

    useLibraryFolder (family, folder, createFolders);
    return juce::Result::ok();
}

void ProductManager::useLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders)
{
    const auto path = folder.getFullPathName();

    if (isFlagship (family))
        Quelm::setPluginPreference (flagshipMaker, flagshipProduct, contentPathKey, path.toStdString());

    {
        const juce::ScopedWriteLock sl (placeholderLock);
        placeholders[placeholderFor (family)] = path;
    }

    if (createFolders)
        createContentFolders (false);

    for (auto id : productIds)
        if (getProduct (id).data.isOfFamily (family))
            verifyProduct (id, true, true);

    // Counted from now, queued once this turn of the message loop is over:
    // called while the product list is read, the catalogue is still being
    // built, and its product data not yet asked for.
    firstRun.beginTask (true);
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this), family]
        {
            if (auto* manager = weakThis.get())
                manager->poolA.addJob (new FirstRunJob (manager, family), true);
        });

    for (auto& [name, url] : autoDownloads)
        runAutoDownload (name, url);

    listeners.call ([] (Listener& l)
        {
            l.foldersChanged();
        });
}

juce::File ProductManager::getDefaultLibraryFolder (const juce::String& family, bool besideOtherFamilies)
{
    if (besideOtherFamilies)
    {
        for (auto& other : families)
        {
            if (other == family || ! familyHasContent (other))
                continue;

            const auto otherFolder = getLibraryFolderSetting (other);

            if (otherFolder != juce::File() && otherFolder.isDirectory())
                return otherFolder.getParentDirectory().getChildFile (family + " library");
        }
    }

    const auto candidates = getPresetFolderCandidates();

    if (candidates.empty())
        return {};

    return juce::File (candidates.front().path).getChildFile (family + " library");
}

bool ProductManager::familyHasContent (const juce::String& family) const
{
    return familiesWithoutContent.count (family.toLowerCase()) == 0;
}

bool ProductManager::usesOwnLibraryChoice (const juce::String& family, const Quelm::JsonFile& ownSettings)
{
    const auto file = getFamilySettingsFile (family);
    struct stat info
    {
    };

    // Not made yet in another user's family folder: that user's to make;
    // nor made by a run with a choice of its own, which leaves them to a
    // user without one.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return familySettingsAreAnotherUsers (file) || hasOwnLibraryChoice (ownSettings, family);

    // Another user's file, or one refused as others could have changed it;
    // anything else in its place is no choice of anyone's.
    return info.st_uid != ::geteuid()
           || ((S_ISREG (info.st_mode) || S_ISLNK (info.st_mode)) && Quelm::SharedJsonFile::whyIgnored (file).isNotEmpty());
}

juce::String ProductManager::whyFamilySettingsUnread (const juce::String& family) const
{
    const auto file = getFamilySettingsFile (family);
    const auto why = Quelm::SharedJsonFile::whyNotTakenIn (file);
    struct stat info
    {
    };

    // Another user's (root's, for a user) give way to a choice of this user's own.
    if (why.isEmpty()
        || (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid != ::geteuid()
            && hasOwnLibraryChoice (settings, family)))
        return {};

    return "the settings in " + file.getFullPathName().quoted() + " that choose its library cannot be read: " + why;
}

ProductManager::FamilyCheckResult ProductManager::findUnreadFamilySettings() const
{
    FamilyCheckResult result;

    for (auto& family : families)
    {
        if (! familyHasContent (family))
            continue;

        if (const auto why = whyFamilySettingsUnread (family); why.isNotEmpty())
        {
            result.families.add (family);
            result.details.add (why);
            result.none = false;
        }
    }

    return result;
}

bool ProductManager::isAnotherUsersLibraryToMake (const juce::String& placeholder, const juce::File& folder) const
{
    for (const auto& family : families)
        if (placeholderFor (family) == placeholder)
            return isAnotherUsersFamilyLibraryToMake (family, folder);

    return false;
}

bool ProductManager::isAnotherUsersFamilyLibraryToMake (const juce::String& family, const juce::File& folder) const
{
    struct stat info
    {
    };

    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0)
        return false;

    // Without a choice of this user's own, the library is the one the
    // family's settings choose for the user they belong to: never made here.
    return familySettingsAreAnotherUsers (getFamilySettingsFile (family))
           && settings.get<juce::String> (getOwnLibraryChoiceKey (family), {}).isEmpty();
}

juce::String ProductManager::getOwnLibraryChoiceKey (const juce::String& family)
{
    return "/library_folders/" + family.toLowerCase();
}

juce::String ProductManager::getOwnUserFolderKey (const juce::String& family)
{
    return "/user_folders/" + family.toLowerCase();
}

juce::String ProductManager::getOwnInstalledVersionKey (const juce::String& family)
{
    return "/versions/" + family.toLowerCase();
}

bool ProductManager::keepsFamilyRecordsOfItsOwn (const juce::String& family) const
{
    if (familyHasContent (family))
        return hasOwnLibraryChoice (settings, family) && usesOwnLibraryChoice (family, settings);

    // Nothing to choose: the shared settings serve only where they are this user's already.
    const auto file = getFamilySettingsFile (family);
    struct stat info
    {
    };

    return ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || info.st_uid != ::geteuid() || ! S_ISREG (info.st_mode)
           || Quelm::SharedJsonFile::whyIgnored (file).isNotEmpty();
}

juce::File ProductManager::getLibraryFolderSetting (const juce::String& family) const
{
    // None to choose: nobody's shared settings are read for it.
    if (! familyHasContent (family))
        return {};

    juce::String path;

    if (usesOwnLibraryChoice (family, settings))
    {
        path = settings.get<juce::String> (getOwnLibraryChoiceKey (family), {});

        if (! isValidLibraryPath (path))
            path.clear();
    }
    else
    {
        const juce::ScopedLock sl (getFamilySettingsLock());
        path = Quelm::SharedJsonFile (getFamilySettingsFile (family)).get<juce::String> ("/library_folder", {});
    }

    const auto folder = fileFromSetting (path);
    return folder != juce::File() ? Quelm::getCanonicalVolumePath (folder) : folder;
}

juce::File ProductManager::getUserFolderSetting (const juce::String& family) const
{
    if (keepsFamilyRecordsOfItsOwn (family))
        return fileFromSetting (settings.get<juce::String> (getOwnUserFolderKey (family), {}));

    const juce::ScopedLock sl (getFamilySettingsLock());
    return fileFromSetting (Quelm::SharedJsonFile (getFamilySettingsFile (family)).get<juce::String> ("/user_folder", {}));
}

//==============================================================================
bool ProductManager::prepareContentFolder (const juce::File& folder)
{
    // Reached and tried by descriptor: a subfolder's name that another user
    // claimed with a link is refused, never followed.
    juce::String why;
    const auto library = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid(), &why);

    if (! library.isValid())
    {
        // A folder that is not there yet is no refusal.
        if (::access (folder.getFullPathName().toRawUTF8(), F_OK) == 0)
            Quelm::Logging::logMessage ("Refused the library folder " + folder.getFullPathName() + ": " + why,
                Quelm::LogLevel::warning);

        return false;
    }

    // Content is shared by every user of the machine, but a library is opened
    // to all only once its content folders are this user's: until then no
    // one else may take one of their names.
    const auto info = library.status();
    const auto mode = (mode_t) (info.st_mode & 07777);
    const bool closed = (mode & libraryTopMode) != libraryTopMode;
    const bool ignoresOwnership = closed && Quelm::volumeIgnoresOwnership (folder);
    const bool opensUp = closed && ! ignoresOwnership && info.st_uid == ::geteuid();

    if (ignoresOwnership)
        Quelm::Logging::logMessage ("Not fixing permissions on " + folder.getFullPathName() + ": the volume ("
                                        + Quelm::getFileSystemType (folder) + ") ignores ownership",
            Quelm::LogLevel::info);
    else if (opensUp && (mode & S_IRWXU) != S_IRWXU)
        ::fchmod (library.get(), mode | S_IRWXU);

    if (! Quelm::isFolderWritable (library))
        return false;

    // Made and kept: a name freed again in a library open to all could be
    // taken by another user.
    for (auto* name : contentSubfolders)
    {
        const auto child = library.statOf (name).has_value() ? library.openFolder (name, &why)
                                                             : library.createFolder (name, contentSubfolderMode, &why);

        if (! child.isValid())
        {
            Quelm::Logging::logMessage ("Refused " + folder.getChildFile (name).getFullPathName() + ": " + why,
                Quelm::LogLevel::warning);
            return false;
        }

        if (! Quelm::isFolderWritable (child))
            return false;
    }

    // The folder only: what it holds keeps the modes its owners gave it.
    if (opensUp)
    {
        if (::fchmod (library.get(), mode | libraryTopMode) != 0)
            Quelm::Logging::logMessage ("Could not open " + folder.getFullPathName() + " to all users: "
                                            + juce::String (std::strerror (errno)),
                Quelm::LogLevel::warning);

        platform::RaceSteps::reach ("library-opened", library.getPath());
    }

    return true;
}

bool ProductManager::isContentSubfolderOf (const juce::File& library, const juce::File& folder)
{
    return folder.getParentDirectory() == library
           && std::any_of (std::begin (contentSubfolders), std::end (contentSubfolders), [&] (const char* name)
               {
                   return folder.getFileName() == name;
               });
}

bool ProductManager::createContentFolders (bool skipElevation)
{
    ElevatedOperations operations;
    bool needsElevation = false;

    // Without administrator rights of its own an unattended run cannot have
    // them: asking would wait for a person.
    const bool mayElevate = ! unattended || platform::AuthorizationLauncher::hasAdministratorRights();

    for (auto& family : families)
    {
        if (! familyHasContent (family))
            continue;

        const auto path = getContentFolder (family);

        if (juce::String why; juce::File::isAbsolutePath (path) && ! isLibraryDriveConnected (path, &why))
            logOnce ("Family: " + family + " skipped: " + why, Quelm::LogLevel::warning);

        if (! isCheckedContentFolder (path))
            continue;

        const juce::File folder (path);
        const bool othersToMake = isAnotherUsersLibraryToMake (placeholderFor (family), folder);

        if (! othersToMake && makeContentFolder (placeholderFor (family), folder) && folder.isDirectory()
            && prepareContentFolder (folder))
        {
            recordLibraryDrive (folder);
        }
        else
        {
            // Root's rights would not make another user's content folder this user's.
            if ((othersToMake || ! mayElevate || isRefusedToRoot (folder) || holdsAnotherUsersContentFolder (folder))
                && ! skipElevation)
            {
                // Named with whose folder and settings are in the way: another
                // user's settings cannot be saved with another folder.
                sendError ("The library folder " + path + " of " + family
                           + describeUnwritableFolder (folder, getFamilySettingsFile (family), family, settings.getFile()) + ".");
                return false;
            }

            Quelm::Logging::logMessage ("Requesting admin access to create " + path, Quelm::LogLevel::warning);
            addLibraryToMake (operations, folder);
            needsElevation = true;
        }
    }

    if (! needsElevation || skipElevation)
        return true;

    operations.execute (ElevatedSession::getInstance());

    listeners.call ([] (Listener& l)
        {
            l.foldersChanged();
        });

    for (auto& [placeholder, path] : placeholders)
    {
        const juce::File folder (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());

        if (! folder.isDirectory())
        {
            sendError ("Library folder not found: \n" + path);
            return false;
        }

        if (! isPlaceholderFolderUsable (placeholder, folder))
        {
            sendError ("No write access to library folder: \n" + path);
            return false;
        }
    }

    return true;
}

juce::String ProductManager::describeUnwritableFolder (const juce::File& folder, const juce::File& settingsFile,
    const juce::String& family, const juce::File& ownSettingsFile)
{
    // The empty mount point of a drive that is away is no folder to make
    // writable: what went there would land on the disk below it.
    if (juce::String why; ! isLibraryDriveConnected (folder.getFullPathName(), &why))
        return " cannot be used: " + why + "; connect the drive, then run again";

    const auto user = ::geteuid();
    struct stat info
    {
    };

    auto existing = folder;

    while (::lstat (existing.getFullPathName().toRawUTF8(), &info) != 0 && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    // Root is kept out of a library in another user's own folders; an entry
    // another user put where root's library goes is named as theirs below.
    if (isRefusedToRoot (folder) && ! isPlantedByAnotherUser (existing, info))
        return " is not used by root: it belongs to the user " + userNameOf (ownerOfNearest (folder))
               + ", and the trust rule keeps root out of another user's library; run the install as that user, "
                 "who installs plug-in packages from the window, which asks for administrator rights";

    juce::StringArray causes;
    int othersEntries = 0; // entries of other users than root: theirs to remove, never this user's to open up

    // One open to all and sticky, as an administrator prepares a shared
    // root, takes this user's entries: it is never what is in the way. Root
    // stays out of another user's even so.
    constexpr mode_t openToAll = S_ISVTX | S_IWOTH;
    const bool sharedByAll = S_ISDIR (info.st_mode) && (info.st_mode & openToAll) == openToAll && user != 0;

    if (info.st_uid != user && ! sharedByAll)
    {
        othersEntries += ForeignEntry::isAnotherUsers (info) ? 1 : 0;

        if (S_ISDIR (info.st_mode))
            causes.add ((existing == folder ? juce::String ("the folder") : "the folder " + existing.getFullPathName() + " above it")
                        + " belongs to the user " + userNameOf (info.st_uid));
        else
            causes.add (existing == folder ? ForeignEntry::describe (info) + " stands at its name"
                                           : existing.getFullPathName() + " above it is " + ForeignEntry::describe (info));
    }
    else if (existing == folder)
    {
        for (auto* name : contentSubfolders)
        {
            if (::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &info) != 0 || info.st_uid == user)
                continue;

            othersEntries += ForeignEntry::isAnotherUsers (info) ? 1 : 0;
            causes.add (S_ISDIR (info.st_mode) ? "its folder \"" + juce::String (name) + "\" belongs to the user " + userNameOf (info.st_uid)
                                               : ForeignEntry::describe (info) + " stands at the name of its folder \"" + name + "\"");
        }
    }

    const bool folderCauses = ! causes.isEmpty();
    bool settingsOfOthers = false;

    if (settingsFile != juce::File() && ::lstat (settingsFile.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if ((settingsOfOthers = info.st_uid != user))
            causes.add ("the settings that choose it (" + settingsFile.getFullPathName() + ") belong to the user "
                        + userNameOf (info.st_uid) + ", and the library they choose serves that user alone");
    }
    else if (const auto familyFolder = settingsFile.getParentDirectory();
             settingsFile != juce::File() && ::lstat (familyFolder.getFullPathName().toRawUTF8(), &info) == 0
             && info.st_uid != user && info.st_uid != 0)
    {
        // Whoever made the family's folder makes the settings in it.
        settingsOfOthers = true;
        causes.add ("the family's folder " + familyFolder.getFullPathName() + " belongs to the user " + userNameOf (info.st_uid)
                    + ", who made it first: the settings in it, and the library they choose, are that user's alone");
    }

    // No permission would mend a full drive.
    if (causes.isEmpty() && Quelm::isDriveFull (existing))
        return " cannot be created or written: the drive that holds " + folder.getFullPathName()
               + " is full; free some space on it, then run again";

    if (causes.isEmpty())
        return " cannot be created or written; make it writable for this user"
               + juce::String (settingsFile != juce::File() ? " or choose another library folder" : "") + ", then run again";

    if (settingsOfOthers)
    {
        const auto name = family.isNotEmpty() ? family : settingsFile.getParentDirectory().getFileName();
        juce::String ownChoice = ". Choose a library folder of this user's own for " + name + " in the settings page";

        if (ownSettingsFile != juce::File())
            ownChoice << " (without a window: write its path at \"" << getOwnLibraryChoiceKey (name).substring (1)
                      << "\" in " << ownSettingsFile.getFullPathName() << ")";

        return (folderCauses ? " cannot be written by this user: " : " is not this user's to use: ") + causes.joinIntoString ("; ")
               + ownChoice + ", then run again";
    }

    // What another user put there is that user's: this one (root too) can
    // only have it removed, or go elsewhere.
    if (othersEntries > 0)
        return (user == 0 ? " is not used by root: " : " cannot be written by this user: ") + causes.joinIntoString ("; ") + "; "
               + (causes.size() > 1 ? juce::String ("their owners or an administrator can remove them") : ForeignEntry::whatToDo)
               + (settingsFile != juce::File() ? ", or choose another library folder" : "") + ", then run again";

    return " cannot be written by this user: " + causes.joinIntoString ("; ") + "; make it writable for this user"
           + (settingsFile != juce::File() ? " or choose another library folder" : "") + ", then run again";
}

bool ProductManager::makeContentFolder (const juce::String& placeholder, const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    struct stat info
    {
    };

    if (::lstat (path.toRawUTF8(), &info) == 0)
        return true;

    const bool library = isLibraryPlaceholder (placeholder);
    juce::String why;

    // Made on the disk below an empty mount point, a library would be
    // filled there and hidden again once its drive is back.
    if (! isLibraryDriveConnected (path, &why))
    {
        Quelm::Logging::logMessage ("Not making the folder " + path + ": " + why, Quelm::LogLevel::warning);
        return false;
    }

    // The folders above it are made through the nearest one there, held and
    // judged again: a drive unmounted since the look above is found now,
    // before anything is made on the disk below its mount point, and cannot
    // go unnoticed after.
    const auto above = folder.getParentDirectory();
    auto existing = above;

    while (::stat (existing.getFullPathName().toRawUTF8(), &info) != 0 && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    const auto held = platform::FolderHandle::open (existing.getFullPathName(), ::geteuid(), &why);
    platform::RaceSteps::reach ("content-folder-held", existing.getFullPathName());

    if (held.isValid() && (! isLibraryDriveConnected (path, &why) || ! isStillAtItsPath (held, why)))
    {
        Quelm::Logging::logMessage ("Not making the folder " + path + ": " + why, Quelm::LogLevel::warning);
        return false;
    }

    platform::FolderHandle parent;

    if (held.isValid())
        parent = existing == above ? held.duplicate()
                                   : held.createFolder (above.getRelativePathFrom (existing), contentParentMode, &why);

    const bool made = parent.isValid()
                      && (library ? makeClosedLibrary (parent, folder.getFileName(), why)
                                  : parent.createFolder (folder.getFileName(), contentParentMode, &why).isValid());

    if (made)
        return true;

    logOnce ("Could not make the folder " + path + ": " + why, Quelm::LogLevel::warning);
    return false;
}

void ProductManager::addLibraryToMake (ElevatedOperations& batch, const juce::File& library)
{
    batch.createLibrary (library.getFullPathName(), contentFolderNames());
}

bool ProductManager::isStillAtItsPath (const platform::FolderHandle& held, juce::String& why)
{
    const auto status = held.status();
    struct stat named
    {
    };

    if (::stat (held.getPath().toRawUTF8(), &named) == 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino)
        return true;

    why = held.getPath() + " was moved or replaced while it was opened";
    return false;
}

bool ProductManager::isLibraryDriveConnected (const juce::String& folder, juce::String* why)
{
    juce::String mountPoint;

    if (platform::DrivePresence::isPresent (folder, &mountPoint))
        return true;

    if (why != nullptr)
        *why = "the drive of " + folder + " is not connected (" + mountPoint + " is not mounted)";

    return false;
}

void ProductManager::loadLibraryDrives()
{
    platform::DrivePresence::RecordedDrives drives;

    const auto recorded = settings.get<juce::var> (libraryDrivesKey, {});

    if (auto* object = recorded.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (const auto mountPoint = property.value.toString(); juce::File::isAbsolutePath (mountPoint))
                drives[property.name.toString()] = mountPoint;

    platform::DrivePresence::setRecordedDrives (drives);
}

void ProductManager::recordLibraryDrive (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    // Only what is there now tells its drive; a library whose drive is away
    // keeps its record.
    if (! folder.isDirectory() || ! platform::DrivePresence::isPresent (path))
        return;

    const auto mountPoint = platform::DrivePresence::mountPointOf (folder);
    auto drives = platform::DrivePresence::getRecordedDrives();
    const auto found = drives.find (path);

    if (found != drives.end() ? found->second == mountPoint : mountPoint.isEmpty())
        return;

    if (mountPoint.isEmpty())
        drives.erase (path);
    else
        drives[path] = mountPoint;

    saveLibraryDrives (drives, path);
}

void ProductManager::forgetLibraryDrive (const juce::File& folder)
{
    auto drives = platform::DrivePresence::getRecordedDrives();

    if (drives.erase (folder.getFullPathName()) > 0)
        saveLibraryDrives (drives, folder.getFullPathName());
}

void ProductManager::saveLibraryDrives (const std::map<juce::String, juce::String>& drives, const juce::String& changedLibrary)
{
    auto* recorded = new juce::DynamicObject();
    for (const auto& [library, drive] : drives)
        recorded->setProperty (library, drive);

    settings.set (libraryDrivesKey, juce::var (recorded));

    if (! settings.save())
        Quelm::Logging::logMessage ("Could not record the drive of " + changedLibrary + " in " + settings.getFile().getFullPathName(),
            Quelm::LogLevel::warning);

    platform::DrivePresence::setRecordedDrives (drives);
}

bool ProductManager::isCheckedContentFolder (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && Quelm::isVolumePresent (path);
}

bool ProductManager::isPlaceholderFolderUsable (const juce::String& placeholder, const juce::File& folder)
{
    return isLibraryPlaceholder (placeholder) ? prepareContentFolder (folder) : Quelm::isFolderWritable (folder);
}

bool ProductManager::isLibraryPlaceholder (const juce::String& placeholder)
{
    return placeholder != "$tmp$" && placeholder != "$app$";
}

//==============================================================================
juce::File ProductManager::getFamilySettingsFile (const juce::String& family)
{
    return platform::Locations::commonDocuments()
        .getChildFile ("Quelm/" + family.toLowerCase() + "/settings.json");
}

juce::CriticalSection& ProductManager::getFamilySettingsLock()
{
    static juce::CriticalSection lock;
    return lock;
}

bool ProductManager::saveFamilySettings (Quelm::JsonFile& settings, const juce::String& what)
{
    if (settings.save())
        return true;

    Quelm::Logging::logMessage ("Could not save " + what + " in " + settings.getFile().getFullPathName(),
        Quelm::LogLevel::error);
    return false;
}

bool ProductManager::familySettingsCanBeSaved (const juce::String& family)
{
    const juce::ScopedLock sl (getFamilySettingsLock());
    Quelm::SharedJsonFile familySettings (getFamilySettingsFile (family));
    return saveFamilySettings (familySettings, "the settings of " + family);
}
