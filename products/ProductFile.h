#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace product
{

/** One entry of a product's file list.

    The listed fields never change once the list is published; the working
    fields below them are updated by checks and downloads on any thread, so
    they are atomic (and mutable, because published lists are const).
*/
class File
{
public:
    File() = default;

    File (juce::String nameToUse, juce::int64 sizeInBytes, juce::uint32 crc32c, juce::Time modified)
        : name (std::move (nameToUse)), size (sizeInBytes), crc (crc32c), modificationTime (modified)
    {
    }

    juce::String name; // may start with a placeholder such as "$pelorin$" or "$tmp$"
    juce::int64 size = 0;
    juce::uint32 crc = 0;        // CRC-32C of the content
    juce::Time modificationTime; // 0 when the list gives none

    mutable std::atomic<juce::int64> bytesPresent { 0 };    // size found on disk by the last check
    mutable std::atomic<bool> isValid { false };            // last check found it complete and correct
    mutable std::atomic<juce::int64> bytesDownloaded { 0 }; // of the current batch; == size when complete
    mutable std::atomic<int> batch { 0 };                   // batch that last queued it, 0 for none

private:
    JUCE_DECLARE_NON_COPYABLE (File)
};

} // namespace product
