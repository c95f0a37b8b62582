#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace platform
{

/** Stands in for the system's reachability service: whether a host can be
    reached, judged again whenever the kernel reports a change of links,
    addresses or routes (netlink).

    A host counts as reachable when its name resolves and the kernel has a
    route to one of its addresses; nothing is sent to the host. The answer
    comes from the monitor's own thread: first once it has looked (only when
    that differs from "reachable"), then on every change.
*/
class ReachabilityMonitor
{
public:
    ReachabilityMonitor (const juce::String& hostName, std::function<void (bool reachable)> onChange);

    /** Returns at once even while a slow name lookup runs: the thread then
        ends by itself and calls nothing more. */
    ~ReachabilityMonitor();

    /** False when the kernel's change reports could not be subscribed to. */
    bool isWatching() const noexcept { return watching; }

    /** Whether the host can be reached now, looked up on the calling thread. */
    static bool isReachable (const juce::String& hostName);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    bool watching = false;

    JUCE_DECLARE_NON_COPYABLE (ReachabilityMonitor)
};

} // namespace platform
