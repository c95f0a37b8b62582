#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <unordered_map>

/** The CRC-32C that each file of one product had when it was last known to
    be right: read and compared by a check, or written whole by a download.

    A quick check trusts a file's size and time only while the list gives the
    checksum recorded here; a file whose listed checksum changed (an update
    that keeps the sizes) is read once more. Kept in the application-data
    folder's "cache/verified/" + product id + ".json", read on first use.
    Any thread; each call holds the record's lock.
*/
class VerifiedChecksums
{
public:
    explicit VerifiedChecksums (juce::File fileToUse);

    /** The file that keeps the record of a product. */
    static juce::File fileFor (int productId);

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

    const juce::File file;
    juce::CriticalSection lock;
    std::unordered_map<juce::String, juce::uint32> checksums;
    bool loaded = false;
    bool changed = false;

    JUCE_DECLARE_NON_COPYABLE (VerifiedChecksums)
};
