/*
 * Starts with an empty file list rather than a null one, hands it out and swaps it under a spin
 * lock, and lets a progress report through only when claimReport finds it due.
 */
#include "products/ProductInstance.h"

namespace product
{

Instance::Instance()
    : fileList (std::make_shared<const FileList>())
{
}

std::shared_ptr<const FileList> Instance::getFileList() const
{
    const juce::SpinLock::ScopedLockType sl (fileListLock);
    return fileList;
}

void Instance::replaceFileList (std::shared_ptr<const FileList> newList)
{
    jassert (newList != nullptr);

    if (newList == nullptr)
        newList = std::make_shared<const FileList>();

    {
        const juce::SpinLock::ScopedLockType sl (fileListLock);
        // Swapping keeps the locked part to a pointer exchange; destroying a long list there would
        // keep readers spinning.
        std::swap (fileList, newList);
    }

    // newList now holds the old list, released here outside the lock.
}

bool Instance::Progress::claimReport (std::atomic<double>& field, double value, juce::int64 nowMs)
{
    const double reported = field.load();

    // Completion skips both limits, so a step from 0.9995 to 1.0 is reported at once, but not
    // again while field stays at 1.
    if (value >= 1.0)
    {
        if (reported >= 1.0)
            return false;
    }
    else if (value - reported < minimumStep || nowMs - lastProgressTime.load() < minimumIntervalMs)
    {
        return false;
    }

    lastProgressTime.store (nowMs);
    field.store (value);
    return true;
}

bool Instance::Progress::claimReport (std::atomic<double>& field, double value)
{
    return claimReport (field, value, juce::Time::currentTimeMillis());
}

} // namespace product
