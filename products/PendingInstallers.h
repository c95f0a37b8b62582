#pragma once

#include <juce_core/juce_core.h>

#include <set>

/** The products that have an installer job queued or running, so that a
    package is never given to a second job while the first installs, or has
    already installed and deleted, it. Any thread.
*/
class PendingInstallers
{
public:
    /** Claims the product for a new job; false when one already holds it. */
    bool claim (int productId);

    /** The product's job has gone. */
    void release (int productId);

    bool contains (int productId) const;

private:
    mutable juce::CriticalSection lock;
    std::set<int> productIds;
};
