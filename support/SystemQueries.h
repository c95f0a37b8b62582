#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/*  Questions to the operating system about files, folders, volumes,
    preferences and the running process, and the repair of file permissions.

    None of these functions keeps state, throws or reports an error: when the
    system cannot answer, each returns a neutral value (false, 0, an empty
    text, the path unchanged or the given default).
*/
namespace Quelm
{

//==============================================================================
/** Shows a desktop notification; without a desktop session it only logs the text. */
void showSystemNotification (const juce::String& applicationName, const juce::String& title, const juce::String& text);

/** Nothing to release here; kept for the callers' shutdown order. */
void shutdownSystemNotifications();

//==============================================================================
/** Access of the calling process to a path, as a bit mask. */
enum AccessFlag
{
    accessExecute = 1,
    accessWrite = 2,
    accessRead = 4,
    accessExists = 8
};

/** The AccessFlag bits for a path; 0 when it does not exist, 15 for a fully usable folder. */
int getAccessFlags (const juce::File& path);

/** Whether the low four bits of the flags are exactly the expected ones. */
bool accessFlagsEqual (int flags, int expected);

/** Proves by writing that files and folders can be made and removed in the
    folder. Leaves the folder as it was unless a deletion fails. */
bool isFolderWritable (const juce::File& folder);

/** The same in a folder already open, tried through it alone. */
bool isFolderWritable (const platform::FolderHandle& folder);

/** Whether the drive under the folder takes no more bytes from this user:
    full, or the user's quota used up. A file a block long is written and
    synced in it, and removed, since a full drive may still make an empty
    file. */
bool isDriveFull (const platform::FolderHandle& folder);

/** The same for the folder, or the nearest folder above it that is there,
    opened as the program opens folders. */
bool isDriveFull (const juce::File& folder);

/** Whether the folder is open to all (0777) and sticky, as folders the
    program opens for all users are; reached as the program reaches folders
    (FolderHandle), never through another user's link. */
bool isOpenToAllUsers (const juce::File& folder);

/** Adds the missing open-permission bits to a folder that the program
    opens for all users and, when recursive, to what lies below it down to
    depth levels, never through a link nor to another user's entries; the
    folder also gets the sticky bit, so that nobody may rename or replace what
    another user keeps in it, and so does every folder below it that is
    opened (the user's own 0755 folders stay as they are). */
void openFolderToAllUsers (const juce::File& folder, bool recursive, int depth);

/** The repair for a run with administrator rights, working for a requester,
    of a folder inside (or equal to) a folder that it may repair: reaches the
    folder from "/" without following any link, through folders that keep
    their entries for their owners, then walks on to the path the same way
    and repairs what the walk opened, ten levels deep. It changes only the
    requester's entries, and root's when rootsEntriesToo (the program's
    fixed folders); the folder itself, when it is the path, is opened to all
    and sticky, and below it every folder opened gets the sticky bit (the
    requester's 0755 folders stay as they are). False, with why and nothing
    changed, when the path is not inside the folder as written, cannot be
    reached so, or belongs to someone it may not change. */
bool fixFileAccessWithoutLinks (const juce::File& folder, const juce::File& path, uid_t requester, bool rootsEntriesToo,
    juce::String* whyNot = nullptr);

/** The same for the maker's folder in the shared folder: that folder and
    each family's folder in it, the requester's or root's, are opened to all
    and sticky, the folders alone, never what they hold. */
bool openSharedFolderWithoutLinks (const juce::File& makerFolder, uid_t requester, juce::String* whyNot = nullptr);

/** At every start: the maker's shared folder and each family's folder in it
    get the missing open bits and the sticky bit, so that no user can remove
    or replace what another user keeps in them; the folders alone, never
    what they hold. Nothing, when the folder is a link or belongs to anyone
    but this process's user or root. */
void openSharedFolder (const juce::File& folder);

/** Creates the maker's folder in the shared folder for all users (see
    SharedFolder::openTop), opens it with openSharedFolder, and tells whether
    it is writable; false, with a log line and why, when it cannot be reached. */
bool ensureSharedFolder (juce::String* whyNot = nullptr);

//==============================================================================
/** The name of the file system holding the path ("ext4", "tmpfs", "exfat"...). */
juce::String getFileSystemType (const juce::File& path);

/** Whether the volume keeps no owners for its files (FAT, exFAT, NTFS...). */
bool volumeIgnoresOwnership (const juce::File& path);

/** Whether the volume tells names apart by case; false when unknown. */
bool isCaseSensitiveVolume (const juce::File& path);

/** How many volumes the user can choose from. */
int getNumMountedVolumes();

/** The volumes for the drive chooser as (mount path, name) pairs: the system
    volume, then every other one larger than 3 GB. */
std::vector<std::pair<juce::String, juce::String>> getMountedVolumes();

/** A path that reaches the system volume through the volumes folder
    ("/Volumes/<system volume>/...") in its ordinary form; otherwise unchanged. */
juce::File getCanonicalVolumePath (const juce::File& path);

/** Whether the path lies on the same volume as the system's Library folder. */
bool isOnSystemVolume (const juce::File& path);

//==============================================================================
/** The version of an application or plug-in bundle from its Info.plist. */
juce::String getBundleVersion (const juce::File& bundle);

/** The macOS version the program counts as running, e.g. "26.0" (a port setting). */
juce::String getMacOSVersion();

/** Milliseconds since the machine started. */
juce::int64 getMillisecondsSinceBoot();

/** Whether this process runs translated for another processor. */
bool isRunningUnderRosetta();

/** True while a mouse button is held or a text editor has the keyboard focus. */
bool isUserInteracting();

//==============================================================================
/** The current user's preference of a plug-in, domain "com.<maker>.plugins.<product>".
    Arguments and results are UTF-8. */
bool setPluginPreference (const std::string& maker, const std::string& product,
    const std::string& key, const std::string& value);
std::string getPluginPreference (const std::string& maker, const std::string& product,
    const std::string& key, const std::string& defaultValue);

} // namespace Quelm
