/*
 * Tells an owner when a host becomes reachable or unreachable, by repeating a name lookup and
 * route check after kernel network reports. A detached thread alternates between that check and a
 * wait on two descriptors: the netlink socket, and a pipe the destructor writes to. Both sides
 * hold the shared state, so its descriptors close when the last of them lets go.
 */
#include "platform/ReachabilityMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace platform
{

struct ReachabilityMonitor::Shared
{
    ~Shared()
    {
        for (int fd : { netlink, wake[0], wake[1] })
            if (fd >= 0)
                ::close (fd);
    }

    /** Calls the owner unless it has gone. */
    void report (bool reachable)
    {
        // Held during the call, so once the destructor has set stopped no call is running or can
        // start. The callback must not destroy the monitor, since the destructor takes the same
        // lock.
        const std::lock_guard<std::mutex> sl (lock);

        if (! stopped && onChange)
            onChange (reachable);
    }

    void run()
    {
        bool last = true;

        for (;;)
        {
            const bool now = isReachable (hostName);

            if (now != last)
            {
                last = now;
                report (now);
            }

            if (! waitForChange())
                break;
        }

        const std::lock_guard<std::mutex> sl (lock);
        exited = true;
        exitedCondition.notify_all();
    }

    /** Waits for a kernel report and for the burst it starts to settle
        (taking a link down removes its addresses and routes one by one).
        False when the monitor stops. */
    bool waitForChange()
    {
        // No limit until the first report, then 50 ms after the latest one: reports at 0, 10 and
        // 20 ms end the wait at about 70 ms, with one check for all three.
        int timeout = -1;

        for (;;)
        {
            pollfd fds[] = { { netlink, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
            const int ready = ::poll (fds, 2, timeout);

            if (ready < 0 && errno == EINTR)
                continue;

            // A poll that fails for another reason than a signal ends the thread just as a stop
            // does.
            if (ready < 0 || (fds[1].revents & POLLIN) != 0)
                return false;

            if (ready == 0)
                return true;

            char buffer[8192];

            // The contents don't matter, as the host is checked afresh; the queue is emptied
            // because the next poll would otherwise return at once.
            while (::recv (netlink, buffer, sizeof (buffer), MSG_DONTWAIT) > 0)
            {
            }

            timeout = 50;
        }
    }

    juce::String hostName;
    int netlink = -1;
    int wake[2] = { -1, -1 };

    std::mutex lock;
    std::condition_variable exitedCondition;
    std::function<void (bool)> onChange;
    bool stopped = false, exited = false;
};

//==============================================================================
ReachabilityMonitor::ReachabilityMonitor (const juce::String& hostName, std::function<void (bool)> onChange)
    : shared (std::make_shared<Shared>())
{
    shared->hostName = hostName;
    shared->onChange = std::move (onChange);
    shared->netlink = ::socket (AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);

    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

    // Subscribed before the thread's first check, so a change during that lookup waits in the
    // socket.
    if (hostName.isEmpty() || shared->netlink < 0
        || ::bind (shared->netlink, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::pipe2 (shared->wake, O_CLOEXEC) != 0)
        return;

    watching = true;
    std::thread ([s = shared]
        {
            s->run();
        })
        .detach();
}

ReachabilityMonitor::~ReachabilityMonitor()
{
    if (! watching)
        return;

    std::unique_lock<std::mutex> sl (shared->lock);
    shared->stopped = true;
    // Wakes the poll; wait_for then releases the lock, which the thread needs to set exited.
    [[maybe_unused]] const auto written = ::write (shared->wake[1], "x", 1);

    // A name lookup cannot be interrupted; past a short wait the thread is
    // left to finish it alone, holding its own share of the state.
    shared->exitedCondition.wait_for (sl, std::chrono::seconds (1), [this]
        {
            return shared->exited;
        });
}

bool ReachabilityMonitor::isReachable (const juce::String& hostName)
{
    addrinfo hints {};
    // Naming one socket type gives one entry per address instead of one for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;

    if (hostName.isEmpty() || ::getaddrinfo (hostName.toRawUTF8(), "9", &hints, &found) != 0)
        return false;

    bool routed = false;

    // Connecting a datagram socket only asks the kernel for a route.
    for (auto* a = found; a != nullptr && ! routed; a = a->ai_next)
    {
        const int fd = ::socket (a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);

        if (fd >= 0)
        {
            routed = ::connect (fd, a->ai_addr, a->ai_addrlen) == 0;
            ::close (fd);
        }
    }

    ::freeaddrinfo (found);
    return routed;
}

} // namespace platform
