#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The lock that keeps a second instance of the application from running.

    Stands in for the per-user inter-process lock of macOS: a lock file of the
    given name in the user's Caches folder below the port's root, held with an
    advisory lock of the kernel. So each user, and each root a test or the demo
    points at, has a lock of its own, and a crashed holder leaves nothing that
    keeps the next start out.
*/
class InstanceLock
{
public:
    explicit InstanceLock (const juce::String& name);

    /** Releases the lock when it is held. */
    ~InstanceLock();

    /** Takes the lock without waiting; false when another process holds it.
        Taking it twice is harmless. When the user's home cannot be used (see
        UsersFolder), or another user's entry or anything but a plain file
        holds the lock's name, false with whyHomeRefused, naming the entry and
        its owner. When the lock cannot be made or taken for another reason (a
        read-only or full file system, locks refused), false with whyFailed,
        naming the lock file and the system's error. */
    bool enter (juce::String* whyHomeRefused = nullptr, juce::String* whyFailed = nullptr);

    void exit();

    bool isHeld() const noexcept { return descriptor >= 0; }

    /** Where the lock file of a name lives. */
    static juce::File getLockFile (const juce::String& name);

private:
    juce::String name;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};

} // namespace platform
