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

    /** The keys come from the server: hashed as they are, a list of keys
        that are all multiples of the table's size would share one bucket,
        and each address would be compared with all before it. Mixed with a
        key drawn anew each run, they spread. */
    struct AddressKeyHash
    {
        size_t operator() (juce::uint64 key) const noexcept;
    };

    std::deque<File> files;                                              // in list order
    std::unordered_map<juce::uint64, juce::String, AddressKeyHash> urls; // keyed by CRC-32C: equal content, one address
    juce::int64 totalLength = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (FileList)
};

} // namespace product
