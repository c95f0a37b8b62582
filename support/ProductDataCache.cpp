/*
 * Reads, writes and looks up cached files in part folders below "cache" in the application-data
 * folder. Each step down goes through productDataCacheOpenBelow, which checks an entry by name,
 * opens or makes it, then judges the opened handle. read, write and statOfFile get their folder
 * from heldPart, which opens "cache" and the part when first needed and keeps both handles, while
 * openPart walks the same way and keeps nothing. From read and openPart, no result with an empty
 * reason means that nothing was there.
 */
#include "support/ProductDataCache.h"

#include "platform/RaceSteps.h"
#include "platform/RegularFile.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "support/HomeFolders.h"

#include <cerrno>
#include <cstring>

namespace Quelm
{

namespace
{
    void productDataCacheSay (juce::String* whyNot, const juce::String& text)
    {
        if (whyNot != nullptr)
            *whyNot = text;
    }

    /** The folder at the name below the parent, made when missing and asked
        for, never through a link, and only when it is the user's to trust.
        refused tells whether an entry at the name was what stood in the way. */
    platform::FolderHandle productDataCacheOpenBelow (const platform::FolderHandle& parent, const juce::String& name,
        bool create, juce::String* whyNot, bool& refused)
    {
        refused = false;
        const auto entry = (parent.getPath() + "/" + name).quoted();
        const auto info = parent.statOf (name);

        // An empty reason with ENOENT marks a missing entry that the caller did not ask to have
        // made, so that it is not taken for a refusal.
        if (! info.has_value() && ! create)
        {
            productDataCacheSay (whyNot, {});
            errno = ENOENT;
            return {};
        }

        if (info.has_value())
        {
            // Set for the three checks below and cleared once they pass. Ownership comes first, so
            // another user's link is reported by its owner rather than as a link.
            refused = true;

            if (! platform::TrustRule::isOwnedBy (*info, parent.getUser()))
            {
                productDataCacheSay (whyNot, entry + " is another user's (" + platform::TrustRule::ownerNameOf (*info) + ")");
                return {};
            }

            if (S_ISLNK (info->st_mode))
            {
                productDataCacheSay (whyNot, entry + " is a link, where the program keeps a folder of its own");
                return {};
            }

            if (! S_ISDIR (info->st_mode))
            {
                productDataCacheSay (whyNot, entry + " is not a folder");
                return {};
            }

            refused = false;
        }

        if (! info.has_value())
            platform::RaceSteps::reach ("cache-before-make", parent.getPath() + "/" + name);

        // O_NOFOLLOW either way: a link put there since is not entered.
        auto opened = info.has_value() ? parent.openFolderWithoutLinks (name, whyNot) : parent.createFolder (name, 0755, whyNot);

        if (! opened.isValid())
        {
            // The handle's reason names the entry alone; the line names where it is.
            if (whyNot != nullptr && whyNot->startsWith (name.quoted()))
                *whyNot = entry + whyNot->substring (name.quoted().length());

            return {};
        }

        // The handle is judged, not the name, since the entry may have been swapped between statOf
        // and the open. What is judged here is exactly what the caller gets.
        if (opened.isTrusted())
            return opened;

        refused = true;
        const auto now = opened.status();

        if (! platform::TrustRule::isOwnedBy (now, parent.getUser()))
            productDataCacheSay (whyNot, entry + " is another user's (" + platform::TrustRule::ownerNameOf (now) + ")");
        else
            productDataCacheSay (whyNot, entry + " cannot be used: " + platform::TrustRule::whyNotTrusted (opened.get(), opened.getUser()));

        return {};
    }

    void productDataCacheNoData (juce::String* whyNot)
    {
        productDataCacheSay (whyNot, "the application-data folder could not be opened");
    }
} // namespace

ProductDataCache::ProductDataCache (const platform::FolderHandle& applicationData) : data (applicationData.duplicate())
{
}

// The returned words are the folder names on disk, so changing one leaves the files under the old
// name out of reach.
juce::String ProductDataCache::nameOf (Part part)
{
    switch (part)
    {
        case Part::products:
            return "products";
        case Part::verified:
            return "verified";
        case Part::images:
            return "images";
    }

    return {};
}

platform::FolderHandle ProductDataCache::openPart (const platform::FolderHandle& applicationData, Part part, bool create,
    juce::String* whyNot)
{
    bool refused = false;

    if (! applicationData.isValid())
    {
        productDataCacheNoData (whyNot);
        return {};
    }

    const auto cacheFolder = productDataCacheOpenBelow (applicationData, "cache", create, whyNot, refused);

    if (! cacheFolder.isValid())
        return {};

    return productDataCacheOpenBelow (cacheFolder, nameOf (part), create, whyNot, refused);
}

// Returns a pointer into parts, good for as long as this object lives, since a valid slot is not
// assigned again. refused is reset here because the early returns do not reach
// productDataCacheOpenBelow.
const platform::FolderHandle* ProductDataCache::heldPart (Part part, bool create, juce::String* whyNot, bool& refused) const
{
    refused = false;
    // Held across the opening as well, so two threads that need the same part do not both open it
    // and replace a handle already given out.
    const std::lock_guard<std::mutex> held (lock);
    // The enum value is the index: products 0, verified 1, images 2. A further Part needs a larger
    // array.
    auto& folder = parts[(size_t) part];

    if (folder.isValid())
        return &folder;

    if (! data.isValid())
    {
        productDataCacheNoData (whyNot);
        return nullptr;
    }

    // What is missing is looked for again next time; what is refused is
    // judged again, and refused again, as nothing of it is held.
    if (! cache.isValid())
        cache = productDataCacheOpenBelow (data, "cache", create, whyNot, refused);

    if (! cache.isValid())
        return nullptr;

    folder = productDataCacheOpenBelow (cache, nameOf (part), create, whyNot, refused);
    return folder.isValid() ? &folder : nullptr;
}

std::optional<std::string> ProductDataCache::read (Part part, const juce::String& name, size_t maxBytes, juce::String& whyNot) const
{
    whyNot.clear();

    if (! platform::FolderHandle::isPlainName (name))
    {
        whyNot = pathOf (part, name).quoted() + " is not a plain name";
        return std::nullopt;
    }

    bool refused = false;
    const auto* held = heldPart (part, false, &whyNot, refused);

    // whyNot is empty here when "cache" or the part does not exist yet: a read makes no folders
    // and counts that as no file.
    if (held == nullptr)
        return std::nullopt;

    const auto& folder = *held;

    platform::RaceSteps::reach ("cache-before-open", pathOf (part, name));

    // Without blocking and never through a link: a pipe or a link at the
    // name fails here rather than waiting on a writer or leading elsewhere.
    const auto file = platform::RegularFile::openIn (folder.get(), name.toRawUTF8());
    const auto entry = pathOf (part, name).quoted();

    if (! file.isValid())
    {
        const auto error = errno;

        // ENOENT leaves whyNot empty, which tells the caller that there is no file. For other
        // errors whyNotAFile is asked first, and the system's error text fills in when it has
        // nothing to say.
        if (error != ENOENT)
        {
            whyNot = HomeFolders::whyNotAFile (folder, name);

            if (whyNot.isEmpty())
                whyNot = entry + ": " + juce::String (std::strerror (error));
        }

        return std::nullopt;
    }

    // What was opened is judged: another user's file may have taken the name.
    struct stat info
    {
    };

    if (::fstat (file.get(), &info) != 0)
    {
        whyNot = entry + ": " + juce::String (std::strerror (errno));
        return std::nullopt;
    }

    if (! platform::TrustRule::isOwnedBy (info, folder.getUser()))
    {
        whyNot = entry + " is another user's (" + platform::TrustRule::ownerNameOf (info) + ")";
        return std::nullopt;
    }

    auto bytes = platform::RegularFile::readAll (file.get(), maxBytes);

    // A file that is too large is refused, not cut short: with maxBytes 4096 the reason ends in
    // "is more than 4096 bytes".
    if (! bytes.has_value())
        whyNot = entry + (errno == EFBIG ? " is more than " + juce::String ((juce::int64) maxBytes) + " bytes" : ": " + juce::String (std::strerror (errno)));

    return bytes;
}

bool ProductDataCache::write (Part part, const juce::String& name, const void* bytes, size_t size, juce::String& whyNot,
    bool& entryRefused) const
{
    whyNot.clear();
    const auto* held = heldPart (part, true, &whyNot, entryRefused);

    if (held == nullptr)
        return false;

    const auto& folder = *held;

    // Another user's entry is not replaced, and is said by its owner.
    if (const auto info = folder.statOf (name); info.has_value() && ! platform::TrustRule::isOwnedBy (*info, folder.getUser()))
    {
        entryRefused = true;
        whyNot = HomeFolders::whyNotAFile (folder, name);
        return false;
    }

    platform::ReplacementFile replacement (folder, name);

    // The steps stop at the first failure, so commit runs only after create and write have
    // succeeded, and a failed write does not replace the file at the name.
    if (replacement.create (0644) && replacement.write (bytes, size) && replacement.commit())
        return true;

    whyNot = pathOf (part, name).quoted() + ": " + juce::String (std::strerror (replacement.getError()));
    return false;
}

std::optional<struct stat> ProductDataCache::statOfFile (Part part, const juce::String& name) const
{
    bool refused = false;
    const auto* folder = heldPart (part, false, nullptr, refused);
    const auto info = folder != nullptr ? folder->statOf (name) : std::nullopt;

    // A null folder leaves info empty, so folder is only dereferenced after the first test has
    // passed.
    if (! info.has_value() || ! S_ISREG (info->st_mode) || ! platform::TrustRule::isOwnedBy (*info, folder->getUser()))
        return std::nullopt;

    return info;
}

// Text only, for reasons and logs; opening goes through the handles. It gives, for example,
// /data/cache/images/a.png.
juce::String ProductDataCache::pathOf (Part part, const juce::String& name) const
{
    return data.getPath() + "/cache/" + nameOf (part) + "/" + name;
}

} // namespace Quelm
