#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace Quelm
{
class JsonFile;
}

/** What the first run and the automatic updates are decided by: which
    families have had their first deep verification on this machine, and the
    work that holds the decision back (product data still on its way, and
    first-run jobs queued or running). Any thread.
*/
class FirstRunState
{
public:
    /** The user's own settings, which keep the flag of each family whose
        shared settings are not this user's (see getOwnFlagKey). */
    explicit FirstRunState (Quelm::JsonFile& ownSettings);

    /** "/deep_verified" of the family's settings file (or, where those are
        not this user's or the run keeps the family's records of its own,
        the family's flag in the user's own settings), or, when that is not
        set, what this run remembers of the family. */
    bool isDeepVerified (const juce::String& family, bool ownRecords = false);

    /** Sets the flag where isDeepVerified reads it and remembers it for the
        rest of the run. A family settings file that cannot be saved is
        logged as an error; the user's own settings, once a run as
        information. */
    void setDeepVerified (const juce::String& family, bool ownRecords = false);

    /** Where, in the user's own settings, the family's flag is kept (a JSON
        Pointer), beside its own choice of library folder. */
    static juce::String getOwnFlagKey (const juce::String& family);

    /** A task begins: a first-run job, or a request for product data. */
    void beginTask (bool isFirstRunJob);

    /** A task ends; true for the caller that ended the last one. */
    bool endTask (bool isFirstRunJob);

    int getPendingTasks() const;

    /** Whether product data is still on its way: a pending task that is not
        a first-run job. */
    bool isProductDataPending() const;

private:
    Quelm::JsonFile& ownSettings;

    std::map<juce::String, bool> deepVerified; // family name as given, unchanged case
    std::set<juce::String> unsavedFilesNoted;  // full paths
    juce::CriticalSection deepVerifiedLock;

    mutable juce::CriticalSection taskLock;
    int pendingTasks = 0;
    int firstRunJobs = 0; // of pendingTasks
};
