#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace platform
{

/** Whether the drive that holds a path is connected now, as Linux shows it.

    A path's drive is away when the path lies
    - below the volumes folder ("/Volumes" in the root) in a volume folder
      that does not exist;
    - below a place where the desktop mounts removable drives
      ("/media/<user>", "/run/media/<user>") in a folder there that is no
      mount point;
    - below "/mnt" at or below a recorded drive's mount point (see
      setRecordedDrives) that is not mounted, while the library recorded
      there is missing or empty; any other folder there, and any while that
      library is on the disk, is a folder of the disk it is on;
    - at or below a mount point named in the file-system table (fstab) that
      is not mounted;
    - at or below a library folder recorded on a drive of its own (see
      setRecordedDrives) that is missing, while that drive is not mounted.
    Links on the way are resolved first, so a link to such a folder is away
    too. Anything else, a missing folder of the start-up disk included, is on
    a drive that is present.
*/
class DrivePresence
{
public:
    /** Where the machine's tables are read; tests give their own. */
    struct Tables
    {
        juce::File mounts { "/proc/self/mounts" };
        juce::File fstab { "/etc/fstab" };

        /** The folder that holds "media", "run/media" and "mnt". */
        juce::File removablePlaces { "/" };
    };

    static Tables getTables();
    static void setTables (const Tables& tables);

    /** True when the path's drive is connected; otherwise false, with the
        folder where its drive should be mounted. An empty path gives false. */
    static bool isPresent (const juce::String& path, juce::String* awayMountPoint = nullptr);

    /** Whether something is mounted on the folder now. */
    static bool isMountPoint (const juce::File& folder);

    /** The top folder of the file system that holds an existing folder, when
        that is not the start-up disk's; empty otherwise. */
    static juce::String mountPointOf (const juce::File& folder);

    /** The library folders found on drives of their own, each with its
        drive's mount point (kept by the caller in the user's own data). */
    using RecordedDrives = std::map<juce::String, juce::String>;

    static RecordedDrives getRecordedDrives();
    static void setRecordedDrives (const RecordedDrives& drives);

private:
    DrivePresence() = delete;
};

} // namespace platform
