#include "platform/MemoryRelease.h"

#include <malloc.h>
#include <mutex>

namespace platform
{

void MemoryRelease::returnLargeBlocksWhenFreed()
{
    static std::once_flag once;
    std::call_once (once, []
        {
            // Setting the threshold at all stops glibc from moving it.
            ::mallopt (M_MMAP_THRESHOLD, 128 * 1024);
        });
}

void MemoryRelease::returnFreedMemory()
{
    ::malloc_trim (0);
}

} // namespace platform
