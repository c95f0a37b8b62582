#pragma once

#include "products/ProductFile.h"

#include <deque>
#include <unordered_map>

namespace product
{

/** The file list of one product.

    Shared as std::shared_ptr<const FileList>: once published it is replaced,
    never edited, so a reader holding a copy of the pointer keeps a consistent
    list. Only the files' atomic working fields change afterwards.
*/
class FileList
{
public:
    FileList() = default;

    /** Appends an entry; only while the list is being built. */
    File& addFile (const juce::String& name, juce::int64 size, juce::uint32 crc, juce::Time modificationTime);

    /** The download address of an entry's content, or an empty text. */
    juce::String getUrl (const File& file) const;

    std::deque<File> files;                              // in list order
    std::unordered_map<juce::uint64, juce::String> urls; // keyed by CRC-32C: equal content, one address
    juce::int64 totalLength = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (FileList)
};

} // namespace product
