#pragma once

#include <juce_core/juce_core.h>

#include "support/ProductDataCache.h"

#include <memory>
#include <optional>
#include <unordered_map>

/** The CRC-32C that each file of one product had when it was last known to
    be right: read and compared by a check, or written whole by a download.

    A quick check trusts a file's size and time only while the list gives the
    checksum recorded here; a file whose listed checksum changed (an update
    that keeps the sizes) is read once more. Kept in the application-data
    folder's "cache/verified/" + product id + ".json", read on first use
    through the cache's folders; a record the run may not read (another
    user's entry, a link, a pipe) is not used, and says why.
    Any thread; each call holds the record's lock.
*/
class VerifiedChecksums
{
public:
    VerifiedChecksums (std::shared_ptr<const Quelm::ProductDataCache> cache, int productId);

    /** The file that keeps the record of a product. */
    static juce::File fileFor (int productId);

    /** Why the record in the cache was not used, naming the entry and its
        owner; empty when it was read, or there was none. */
    juce::String getRefusal();

    /** Whether anything was ever recorded. A product installed before there
        were records has none; its files are trusted as before, once. */
    bool isEmpty();

    /** The checksum recorded for the listed name; nothing when none is. */
    std::optional<juce::uint32> find (const juce::String& name);

    void set (const juce::String& name, juce::uint32 crc);
    void remove (const juce::String& name);

    /** Writes the record when it changed since it was read or last saved. */
    void save();

private:
    void load();

    const std::shared_ptr<const Quelm::ProductDataCache> cache;
    const juce::String recordName;
    juce::CriticalSection lock;
    juce::String refusal;
    std::unordered_map<juce::String, juce::uint32> checksums;
    bool loaded = false;
    bool changed = false;

    JUCE_DECLARE_NON_COPYABLE (VerifiedChecksums)
};
