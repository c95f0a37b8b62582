#include "products/ProductFileList.h"

namespace product
{

File& FileList::addFile (const juce::String& name, juce::int64 size, juce::uint32 crc, juce::Time modificationTime)
{
    return files.emplace_back (name, size, crc, modificationTime);
}

juce::String FileList::getUrl (const File& file) const
{
    const auto found = urls.find ((juce::uint64) file.crc);
    return found != urls.end() ? found->second : juce::String();
}

} // namespace product
