#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

namespace Quelm
{

/** A POSIX named semaphore shared by every process that opens the same name.

    Each holder also keeps a lock file with its process id in the temporary
    folder ("<name>.<32 hex digits>.pid_lock"), so that a later process can
    tell a semaphore left behind by crashed holders and start it afresh.
*/
class NamedSemaphore
{
public:
    /** Clears what dead holders left behind, registers this process and opens
        the semaphore, created with the count 1 when it does not exist. The
        name is a plain name without "/". */
    explicit NamedSemaphore (juce::String name);

    /** Deletes this process's lock file and closes the semaphore; the name
        stays for the other holders. */
    ~NamedSemaphore();

    /** Blocks until the semaphore can be taken. */
    void wait();

    /** Takes the semaphore when that is possible at once. */
    bool tryWait();

    void post();

private:
    static void removeStaleLocks (const juce::String& name);

    juce::File lockFile;
    sem_t* semaphore = SEM_FAILED;

    JUCE_DECLARE_NON_COPYABLE (NamedSemaphore)
};

} // namespace Quelm
