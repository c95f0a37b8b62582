/*
 * Independent helpers that keep no state of their own between calls. Two pairs belong together:
 * stopThread ends and joins what startThread began, and alignedFree relies on the pointer that
 * alignedAlloc stores just before each block.
 */
#include "support/RuntimeUtilities.h"

#include "platform/PreferredLanguages.h"
#include "support/CStringUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <sched.h>

namespace Quelm
{

pthread_t startThread (void* (*function) (void*), void* argument, int priorityOffset)
{
    pthread_t thread {};
    if (function == nullptr)
        return thread;

    pthread_attr_t attributes;
    if (::pthread_attr_init (&attributes) != 0)
        return thread;

    int policy = SCHED_OTHER;
    sched_param parameters {};
    ::pthread_attr_getschedpolicy (&attributes, &policy);
    ::pthread_attr_getschedparam (&attributes, &parameters);

    const auto lowest = ::sched_get_priority_min (policy);
    const auto highest = ::sched_get_priority_max (policy);
    // Added as long long so that a large offset cannot overflow, then clamped. Linux has the range
    // 0 to 0 for SCHED_OTHER, so there an offset of 5 ends as 0.
    const auto wanted = (long long) parameters.sched_priority + priorityOffset;
    parameters.sched_priority = (int) std::max<long long> (lowest, std::min<long long> (highest, wanted));

    ::pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED);
    ::pthread_attr_setschedpolicy (&attributes, policy);
    ::pthread_attr_setschedparam (&attributes, &parameters);

    if (::pthread_create (&thread, &attributes, function, argument) != 0)
        thread = pthread_t {};

    ::pthread_attr_destroy (&attributes);
    return thread;
}

int stopThread (pthread_t thread)
{
    if (thread == pthread_t {})
        return ESRCH;

    ::pthread_cancel (thread);
    // A cancel is only a request, so the join waits until the thread acts on it or returns by
    // itself. The handle must not be used again after a successful join.
    return ::pthread_join (thread, nullptr);
}

void doNothing() { }

int returnZero()
{
    return 0;
}

int sleepMilliseconds (int milliseconds)
{
    if (milliseconds <= 0)
        return 0;

    // 1500 ms become 1 s and 500000000 ns. nanosleep writes the rest back into the same variable,
    // so a retry does not start over.
    timespec remaining { milliseconds / 1000, (long) (milliseconds % 1000) * 1000000L };
    while (::nanosleep (&remaining, &remaining) != 0 && errno == EINTR)
    {
    }

    return 0;
}

void* alignedAlloc (std::size_t size, std::size_t alignment)
{
    constexpr std::size_t header = sizeof (void*);

    if (alignment < 2 || (alignment & (alignment - 1)) != 0
        || size > std::numeric_limits<std::size_t>::max() - alignment - header)
        return nullptr;

    // With size 100, alignment 64 and an 8-byte header, 172 bytes are taken. If they start at
    // 4104, the block starts at 4160 with its header at 4152, and ends at 4260, within the limit
    // of 4276.
    auto* allocation = std::malloc (size + alignment + header);
    if (allocation == nullptr)
        return nullptr;

    // The last aligned address within reach, which leaves room for the header
    // that remembers the allocation.
    const auto block = ((std::uintptr_t) allocation + alignment + header) & ~(std::uintptr_t) (alignment - 1);
    std::memcpy ((void*) (block - header), &allocation, header);
    return (void*) block;
}

void alignedFree (void* block)
{
    if (block == nullptr)
        return;

    void* allocation = nullptr;
    std::memcpy (&allocation, static_cast<char*> (block) - sizeof (void*), sizeof (void*));
    std::free (allocation);
}

char* getUILanguage (char* buffer)
{
    if (buffer == nullptr)
        return nullptr;

    const auto languages = platform::preferredLanguages();
    if (languages.isEmpty())
        return buffer;

    // Only the first entry counts: with fr before de the answer is en.
    const auto& first = languages[0];
    const auto supported = first.equalsIgnoreCase ("en") || first.equalsIgnoreCase ("de") || first.equalsIgnoreCase ("ja");
    copyStringBounded (buffer, supported ? first.toRawUTF8() : "en", 8);
    return buffer;
}

} // namespace Quelm
