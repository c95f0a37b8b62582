#pragma once

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testing_support
{

/** Moves the calling thread into a new namespace of one kind (CLONE_NEWNET,
    CLONE_NEWNS...) for the object's life, and back into the old one with it,
    so that a test may change links, routes or mounts that no other process
    sees. Only root may; elsewhere isEntered() is false and getError() says
    why (an errno value). */
class ScopedNamespace
{
public:
    /** name: the namespace's file in /proc/thread-self/ns ("net", "mnt"). */
    ScopedNamespace (int kind, const char* name)
        : type (kind), previous (::open ((std::string ("/proc/thread-self/ns/") + name).c_str(), O_RDONLY | O_CLOEXEC))
    {
        entered = previous >= 0 && ::unshare (kind) == 0;
        error = entered ? 0 : errno;
    }

    ~ScopedNamespace()
    {
        if (entered)
            ::setns (previous, type);
        if (previous >= 0)
            ::close (previous);
    }

    ScopedNamespace (const ScopedNamespace&) = delete;
    ScopedNamespace& operator= (const ScopedNamespace&) = delete;

    bool isEntered() const noexcept { return entered; }
    int getError() const noexcept { return error; }

private:
    const int type;
    const int previous;
    bool entered = false;
    int error = 0;
};

} // namespace testing_support
