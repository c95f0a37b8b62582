/*
 * Holds one product's checksums in a map from file name to CRC, backed by a JSON record that is
 * read and written through the cache. The first lookup or change loads the record; later calls
 * work on the map alone. Changes stay in memory until save() is called, so a caller that skips it
 * loses them.
 */
#include "products/VerifiedChecksums.h"

#include "platform/UntrustedText.h"
#include "support/AppGlobals.h"
#include "support/Logging.h"

namespace
{
// As large as the largest reply a list comes in.
constexpr size_t verifiedChecksumsMaxBytes = 64 << 20;
} // namespace

VerifiedChecksums::VerifiedChecksums (std::shared_ptr<const Quelm::ProductDataCache> cacheToUse, int productId)
    : cache (std::move (cacheToUse)),
      recordName (juce::String (productId) + ".json")
{
}

// Gives the path only: load() and save() reach the record through the cache by recordName, so both
// must build the same file name, such as 12.json for product 12.
juce::File VerifiedChecksums::fileFor (int productId)
{
    return applicationDataFolder().getChildFile ("cache/verified/" + juce::String (productId) + ".json");
}

juce::String VerifiedChecksums::getRefusal()
{
    const juce::ScopedLock sl (lock);
    load();
    return refusal;
}

// Also true when the record could not be read, or once remove() has taken the last name.
bool VerifiedChecksums::isEmpty()
{
    const juce::ScopedLock sl (lock);
    load();
    return checksums.empty();
}

std::optional<juce::uint32> VerifiedChecksums::find (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    load();

    const auto found = checksums.find (name);

    if (found == checksums.end())
        return std::nullopt;

    return found->second;
}

void VerifiedChecksums::set (const juce::String& name, juce::uint32 crc)
{
    const juce::ScopedLock sl (lock);
    load();

    auto [position, added] = checksums.try_emplace (name, crc);

    // Setting the same value again leaves the record unmarked, so a check that finds nothing new
    // causes no write.
    if (! added && position->second == crc)
        return;

    position->second = crc;
    changed = true;
}

void VerifiedChecksums::remove (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    load();

    if (checksums.erase (name) > 0)
        changed = true;
}

void VerifiedChecksums::save()
{
    const juce::ScopedLock sl (lock);

    // No load() is needed first: only set() and remove() raise the flag, and both load, so the
    // entries of the old record are written back too.
    if (! changed)
        return;

    // Pairs rather than an object: JUCE keeps every property name for the
    // rest of the run, and a library has many file names.
    juce::Array<juce::var> pairs;
    pairs.ensureStorageAllocated ((int) checksums.size());

    // The 64-bit cast keeps large checksums positive: 0xffffffff is written as 4294967295, while a
    // 32-bit int would give -1, which the range in load() rejects.
    for (auto& [name, crc] : checksums)
        pairs.add (juce::Array<juce::var> { name, (juce::int64) crc });

    auto* object = new juce::DynamicObject();
    object->setProperty ("files", pairs);

    // A cache: lost, it only means that the next check reads the files again.
    const auto text = juce::JSON::toString (juce::var (object), true);
    juce::String why;
    bool entryRefused = false;

    // After a failed write the flag stays set, so the next save() tries again.
    if (cache->write (Quelm::ProductDataCache::Part::verified, recordName, text.toRawUTF8(), text.getNumBytesAsUTF8(), why, entryRefused))
        changed = false;
    else
        Quelm::Logging::logMessage ("Write failed: " + cache->pathOf (Quelm::ProductDataCache::Part::verified, recordName) + " (" + why + ")",
            Quelm::LogLevel::error);

    // The first reason is kept, so a refusal from load() is not replaced here.
    if (entryRefused && refusal.isEmpty())
        refusal = why;
}

void VerifiedChecksums::load()
{
    if (loaded)
        return;

    // Set before reading, so a record that fails to read is tried and logged once, and the map
    // then starts empty.
    loaded = true;
    juce::String why;
    const auto bytes = cache->read (Quelm::ProductDataCache::Part::verified, recordName, verifiedChecksumsMaxBytes, why);

    if (why.isNotEmpty())
    {
        Quelm::Logging::logMessage ("Not reading the checksum record: " + why, Quelm::LogLevel::error);
        refusal = why;
    }

    const auto text = bytes.has_value() ? Quelm::UntrustedText::fromUtf8 (*bytes) : std::nullopt;

    if (! text.has_value() || text->isEmpty())
        return;

    const auto parsed = Quelm::UntrustedText::parseJson (*text);

    if (auto* pairs = parsed["files"].getArray())
    {
        for (auto& pair : *pairs)
        {
            const auto crc = Quelm::UntrustedText::toWholeNumber (pair[1], 0, 0xffffffff);

            if (pair.size() == 2 && pair[0].isString() && crc.has_value())
                checksums[pair[0].toString()] = (juce::uint32) *crc;
        }
    }
}
