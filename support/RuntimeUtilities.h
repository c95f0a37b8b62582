#pragma once

#include <cstddef>

#include <pthread.h>

/*  Thread, timing, memory and locale helpers of plain C style. */
namespace Quelm
{

/** Starts a POSIX thread running function (argument), with the scheduling
    priority of new threads plus priorityOffset (kept within the range of the
    scheduling policy). The thread stays joinable: end it with stopThread().
    A zero handle when the thread could not be started. */
pthread_t startThread (void* (*function) (void*), void* argument, int priorityOffset);

/** Cancels the thread, then joins it; the result of the join (0 on success). */
int stopThread (pthread_t thread);

/** Does nothing. */
void doNothing();

/** Returns 0. */
int returnZero();

/** Sleeps for the time, going on after interruptions by signals; returns 0.
    Counts of 0 or less return at once. */
int sleepMilliseconds (int milliseconds);

/** size bytes aligned to alignment, which must be a power of two of at least
    2; null otherwise or when memory runs out. Free with alignedFree(). */
void* alignedAlloc (std::size_t size, std::size_t alignment);

/** Frees a block from alignedAlloc(); null does nothing. */
void alignedFree (void* block);

/** Writes the interface language, "en", "de" or "ja", into a buffer of 8
    bytes: the user's first preferred language, or "en" when that is another
    one. Leaves the buffer as it is when the user has no preference. */
char* getUILanguage (char* buffer);

} // namespace Quelm
