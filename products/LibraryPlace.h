#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

/** A family's library folder, held open by a job that checks or writes it,
    from the job's start to its end.

    The folder is opened first and its drive judged only then, and its path
    checked to lead to the folder opened, so the drive found connected is
    the one the handle is on; while the folder is held the
    drive cannot be unmounted, and one detached lazily meanwhile is found by
    isStillInPlace(). What the job makes in the library it makes through the
    handle (see Quelm::LastOpenFolder::keepBase), never on the disk below an
    empty mount point. One thread at a time.
*/
class LibraryPlace
{
public:
    LibraryPlace() = default;
    LibraryPlace (LibraryPlace&&) noexcept = default;
    LibraryPlace& operator= (LibraryPlace&&) noexcept = default;

    /** The library folder of the placeholder, made first (as
        ProductManager::makeContentFolder makes it) when missing and make is
        set. Not held, with why, when it cannot be opened; away is set when
        that is because its drive is not connected, and why is then the
        drive's line. */
    static LibraryPlace hold (const juce::String& placeholder, const juce::String& folder, bool make, juce::String& why,
        bool& away);

    bool isHeld() const noexcept { return handle.isValid(); }
    const platform::FolderHandle& getFolder() const noexcept { return handle; }

    /** Whether the folder's path still leads to the folder held, on a drive
        that is connected; otherwise false, with why naming the drive, or
        saying the folder was moved or replaced where its drive is still
        mounted. away, when given, is set when it is the drive. */
    bool isStillInPlace (juce::String& why, bool* away = nullptr) const;

private:
    /** Where the file system of the folder held began, as a folder on the
        way to it, when that file system was detached; empty while it is
        still mounted (the start-up disk or a drive). */
    juce::String findHeldMountPoint() const;

    platform::FolderHandle handle;

    JUCE_DECLARE_NON_COPYABLE (LibraryPlace)
};
