/*
 * Stores a product's files and looks up their download addresses by checksum, through a hash mixed
 * with a per-run key.
 */
#include "products/ProductFileList.h"

#include <random>

namespace product
{

size_t FileList::AddressKeyHash::operator() (juce::uint64 key) const noexcept
{
    // Drawn once, on first use, and then fixed: a key that changed would make addresses already
    // stored unfindable.
    static const juce::uint64 runKey = []
    {
        std::random_device device;
        return (juce::uint64) device() << 32 ^ device();
    }();

    // The finaliser of SplitMix64: every bit of the key reaches every bit.
    auto z = key ^ runKey;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (size_t) (z ^ (z >> 31));
}

File& FileList::addFile (const juce::String& name, juce::int64 size, juce::uint32 crc, juce::Time modificationTime)
{
    // A deque keeps the returned reference valid as further entries are appended.
    return files.emplace_back (name, size, crc, modificationTime);
}

juce::String FileList::getUrl (const File& file) const
{
    const auto found = urls.find ((juce::uint64) file.crc);
    return found != urls.end() ? found->second : juce::String();
}

} // namespace product
