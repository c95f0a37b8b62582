#pragma once

namespace platform
{

/** How freed memory goes back to the system. */
class MemoryRelease
{
public:
    /** From now on every block of 128 KiB or more is mapped from the system
        on its own and unmapped when freed, for the whole process. glibc
        otherwise raises that threshold after the first such block is freed
        and keeps later ones in its heaps, where freed pictures stay resident.
        Call on any thread; later calls do nothing. */
    static void returnLargeBlocksWhenFreed();

    /** Gives back to the system the pages of freed smaller blocks that the
        allocator keeps in its heaps, every thread's. Walks the heaps: call
        it after letting go of much at once, not for every block. */
    static void returnFreedMemory();

private:
    MemoryRelease() = delete;
};

} // namespace platform
