#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** What the first run and the automatic updates are decided by: which
    families have had their first deep verification on this machine, and the
    work that holds the decision back (product data still on its way, and
    first-run jobs queued or running). Any thread.
*/
class FirstRunState
{
public:
    /** "/deep_verified" of the family's settings file, or, when that is not
        set, what this run remembers of the family. */
    bool isDeepVerified (const juce::String& family);

    /** Sets the flag in the family's settings file (an error is logged when
        it cannot be saved) and remembers it for the rest of the run. */
    void setDeepVerified (const juce::String& family);

    /** A task begins: a first-run job, or a request for product data. */
    void beginTask (bool isFirstRunJob);

    /** A task ends; true for the caller that ended the last one. */
    bool endTask (bool isFirstRunJob);

    int getPendingTasks() const;

    /** Whether product data is still on its way: a pending task that is not
        a first-run job. */
    bool isProductDataPending() const;

private:
    std::map<juce::String, bool> deepVerified; // family name as given, unchanged case
    juce::CriticalSection deepVerifiedLock;

    mutable juce::CriticalSection taskLock;
    int pendingTasks = 0;
    int firstRunJobs = 0; // of pendingTasks
};
