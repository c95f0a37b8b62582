#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/NotificationBus.h"

namespace Quelm
{

/** Posts and observes notifications that reach every process of the user on
    this machine, such as the maker's plug-ins running in a host.

    Every notification carries the object name "com.quelm"; observers match
    by notification name alone and hear every sender of the same user.
    Create, use and destroy it on the message thread; observer functions run
    there too.
*/
class DistributedMessenger
{
public:
    DistributedMessenger();
    ~DistributedMessenger();

    /** Delivers the notification at once to every observing process, this one
        included. Returns how many receivers other than this messenger's own
        took it: 0 when nobody else could answer. */
    int post (juce::String name);

    /** Calls the function on the message thread whenever a notification of
        that name arrives. Observing a name again keeps the earlier function
        registered as well; only the newest can be removed by name. */
    void addObserver (juce::String name, std::function<void()> function);

    /** Removes the newest observer of the name; does nothing for a name that
        is not observed. */
    void removeObserver (juce::String name);

private:
    struct Observer
    {
        juce::String name;
        std::function<void()> function;
        bool registered = true;
    };

    /** What a delivery on the message thread needs; it outlives the messenger
        only as long as a delivery already queued, which then finds nothing. */
    struct Registry
    {
        std::vector<std::shared_ptr<Observer>> observers;
        void deliver (const juce::String& name);
    };

    void startReceiving();

    const juce::String objectName { "com.quelm" };
    platform::NotificationBus bus;
    std::map<juce::String, std::shared_ptr<Observer>> observers;
    std::shared_ptr<Registry> registry;
    std::unique_ptr<platform::NotificationBus::Receiver> receiver;

    JUCE_DECLARE_NON_COPYABLE (DistributedMessenger)
};

} // namespace Quelm
