#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace platform
{
class ReachabilityMonitor;
}

namespace Quelm
{

/** Watches whether a host can be reached and tells onChange on the message
    thread. Changes that come quickly one after another may arrive as one
    call with the last state. Create and destroy it on the message thread.
*/
class NetworkStatus : private juce::AsyncUpdater
{
public:
    explicit NetworkStatus (const juce::String& hostName);
    ~NetworkStatus() override;

    std::function<void (bool reachable)> onChange;

    /** The last reported state; true until the first report. */
    bool isReachable() const noexcept { return reachable.load(); }

private:
    void handleAsyncUpdate() override;

    std::atomic<bool> reachable { true };
    std::unique_ptr<platform::ReachabilityMonitor> monitor;

    JUCE_DECLARE_NON_COPYABLE (NetworkStatus)
};

} // namespace Quelm
