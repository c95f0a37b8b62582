#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{

/** Named steps of work in folders that other users can write (a walk, a move,
    a migration, a clean-up), at which a test can act as another user would
    between two calls: exchange a folder with a link, claim a name. Makes a
    race with another user certain instead of likely; likewise a race between
    a download job and the message thread. Does nothing unless a test has set
    a hook. Any thread. */
class RaceSteps
{
public:
    using Hook = std::function<void (const char* step, const juce::String& detail)>;

    /** Called at every step until cleared; tests only. */
    static void setHook (Hook);
    static void clearHook();

    /** Reaches a step; detail names what it is about to act on. */
    static void reach (const char* step, const juce::String& detail = {});

private:
    RaceSteps() = delete;
};

} // namespace platform
