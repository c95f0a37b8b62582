#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Key/value preferences kept per domain (such as "com.quelm.plugins.pelorin"),
    standing in for the system's preferences service.

    Each domain is one JSON object in "<domain>.json" inside the store's
    folder. A change reads, edits and replaces the whole file under a lock on
    the folder, through a temporary file renamed over the old one, so another
    process of the user never reads half a file and two writers never lose
    each other's keys.
*/
class PreferenceStore
{
public:
    /** The current user's preferences: "Preferences" in the user's Library. */
    static PreferenceStore forCurrentUser();

    explicit PreferenceStore (const juce::File& folder, bool readableByAll = false);

    /** The stored value, or a void var when the domain or key holds none. */
    juce::var get (const juce::String& domain, const juce::String& key) const;

    /** Stores a text value; false when the domain is no usable name or the
        file cannot be written. */
    bool set (const juce::String& domain, const juce::String& key, const juce::String& value) const;

    /** Removes a key; true when it is gone afterwards. */
    bool remove (const juce::String& domain, const juce::String& key) const;

    /** The file of a domain; a File() for a domain that is no plain file name. */
    juce::File getDomainFile (const juce::String& domain) const;

private:
    template <typename Edit>
    bool edit (const juce::String& domain, const juce::String& key, Edit&& change) const;

    juce::File folder;
    bool readableByAll;
};

} // namespace platform
