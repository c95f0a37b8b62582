/*
 * Posts named notifications on a bus and runs observer functions for those that arrive. The first
 * addObserver() starts a receiver, whose callback queues each arrival for the message thread,
 * where the registry calls the observers of that name. Queued deliveries hold the registry weakly,
 * so they find nothing once the messenger is gone.
 */
#include "support/DistributedMessenger.h"
#include "support/Logging.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace Quelm
{

void DistributedMessenger::Registry::deliver (const juce::String& name)
{
    // A copy: an observer function may add or remove observers.
    const auto current = observers;
    // The flag is read just before each call, so an observer removed by an earlier function in
    // this round is skipped, though the copy still holds it.
    for (const auto& observer : current)
        if (observer->registered && observer->name == name && observer->function != nullptr)
            observer->function();
}

DistributedMessenger::DistributedMessenger() : registry (std::make_shared<Registry>())
{
}

DistributedMessenger::~DistributedMessenger()
{
    // Stops the bus thread first, so nothing new is queued for the message thread.
    receiver.reset();

    // A function called by deliver() may destroy the messenger; clearing the list leaves that
    // loop's copy untouched, so only the flag stops the rest.
    for (auto& observer : registry->observers)
        observer->registered = false;
    registry->observers.clear();
    observers.clear();
}

int DistributedMessenger::post (juce::String name)
{
    const auto reached = bus.post (name, objectName);
    const int own = receiver != nullptr && receiver->isListening() ? 1 : 0;
    // With 3 reached and this messenger listening, 2 is returned; the floor keeps 0 reached from
    // giving -1.
    return juce::jmax (0, reached - own);
}

void DistributedMessenger::addObserver (juce::String name, std::function<void()> function)
{
    if (receiver == nullptr)
        startReceiving();

    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->function = std::move (function);

    registry->observers.push_back (observer);
    observers[name] = std::move (observer);
}

void DistributedMessenger::removeObserver (juce::String name)
{
    const auto found = observers.find (name);
    if (found == observers.end())
        return;

    const auto observer = found->second;
    observer->registered = false;
    auto& all = registry->observers;
    // Compares pointers, not names, so an earlier observer of the same name stays registered.
    all.erase (std::remove (all.begin(), all.end(), observer), all.end());
    observers.erase (found);
}

void DistributedMessenger::startReceiving()
{
    std::weak_ptr<Registry> weakRegistry = registry;

    receiver = std::make_unique<platform::NotificationBus::Receiver> (bus,
        [weakRegistry] (const juce::String& name, const juce::String&)
        {
            juce::MessageManager::callAsync ([weakRegistry, name]
                {
                    if (auto target = weakRegistry.lock())
                        target->deliver (name);
                });
        });

    if (! receiver->isListening())
        Logging::logMessage ("Cannot observe notifications in " + bus.getFolder().getFullPathName(),
            LogLevel::error);
}

} // namespace Quelm
