#pragma once

#include "platform/DrivePresence.h"

namespace testing_support
{

/** Gives platform::DrivePresence a test's own mount table, fstab and places
    of removable drives, with no recorded library drives, for the object's
    life; the machine's own ones afterwards. */
class ScopedDriveTables
{
public:
    explicit ScopedDriveTables (const platform::DrivePresence::Tables& tables)
        : previous (platform::DrivePresence::getTables()),
          previousDrives (platform::DrivePresence::getRecordedDrives())
    {
        platform::DrivePresence::setTables (tables);
        platform::DrivePresence::setRecordedDrives ({});
    }

    ~ScopedDriveTables()
    {
        platform::DrivePresence::setTables (previous);
        platform::DrivePresence::setRecordedDrives (previousDrives);
    }

    ScopedDriveTables (const ScopedDriveTables&) = delete;
    ScopedDriveTables& operator= (const ScopedDriveTables&) = delete;

private:
    const platform::DrivePresence::Tables previous;
    const platform::DrivePresence::RecordedDrives previousDrives;
};

} // namespace testing_support
