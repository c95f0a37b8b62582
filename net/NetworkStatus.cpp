/*
 * Stores each report of the monitor in an atomic and passes it on through an async update, so
 * onChange gets the state at delivery, not at report.
 */
#include "net/NetworkStatus.h"

#include "platform/ReachabilityMonitor.h"

namespace Quelm
{

NetworkStatus::NetworkStatus (const juce::String& hostName)
{
    monitor = std::make_unique<platform::ReachabilityMonitor> (hostName, [this] (bool nowReachable)
        {
            reachable = nowReachable;
            triggerAsyncUpdate();
        });
}

NetworkStatus::~NetworkStatus()
{
    // The monitor calls nothing once it is gone.
    monitor.reset();
    cancelPendingUpdate();
}

void NetworkStatus::handleAsyncUpdate()
{
    if (onChange)
        onChange (reachable.load());
}

} // namespace Quelm
