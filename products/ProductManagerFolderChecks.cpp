/*
 * Answers the questions asked before library content is written: whether a volume has room for a
 * product along with what is queued, whether a family's library folder can be used, and which
 * families have a relocated library or a drive that is away. The space check sums the bytes still
 * missing from the queued products, and can carry a running total from one product to the next.
 * The family checks gather their findings in a result whose "none" flag is cleared by the first
 * family found.
 */
#include "products/ProductManager.h"

#include "support/EntryName.h"
#include "support/TextUtilities.h"

#include <sys/stat.h>

namespace
{
bool isQueuedOrDownloading (const product::Instance& product)
{
    // Read once, so that both comparisons judge the same value even if the action changes between
    // them.
    const auto action = product.action.load();
    return action == product::Instance::ProdAction::queued || action == product::Instance::ProdAction::downloading;
}

/** Bytes of the product's listed files that are not on disk yet. A product
        whose list has not arrived counts nothing: there is nothing to measure. */
juce::int64 bytesStillNeeded (const product::Instance& product)
{
    const auto list = product.getFileList();

    if (list == nullptr)
        return 0;

    juce::int64 present = 0;

    for (auto& file : list->files)
        present += file.bytesPresent.load();

    return list->totalLength - present;
}

/** Free bytes of the volume that holds (or will hold) the folder. */
juce::int64 freeBytesFor (juce::File folder)
{
    // A library not made yet has no volume of its own to ask, so the nearest folder above it that
    // exists answers. The walk ends at the root, which is its own parent.
    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return folder.getBytesFreeOnVolume();
}

juce::String formatSize (juce::int64 bytes)
{
    return Quelm::formatByteSize (bytes, 1000, 1, true);
}

juce::int64 entrySize (const juce::File& entry)
{
    struct stat info
    {
    };
    // A link counts with its own size, not its target's; an entry that cannot be read counts as 0.
    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 ? (juce::int64) info.st_size : 0;
}
} // namespace

//==============================================================================
bool ProductManager::hasEnoughFreeSpace (int productId)
{
    return hasEnoughFreeSpace (productId, nullptr);
}

juce::int64 ProductManager::countQueuedBytes() const
{
    juce::int64 needed = 0;

    for (auto& [id, product] : products)
        if (isQueuedOrDownloading (product))
            needed += bytesStillNeeded (product);

    return needed;
}

// With queuedBytes given, that total replaces the count over all products. It must already include
// a product that is queued, as that share is subtracted again.
bool ProductManager::hasEnoughFreeSpace (int productId, juce::int64* queuedBytes)
{
    const auto& product = getProduct (productId);
    const auto& family = product.data.FAMILY;
    const auto folder = getContentFolder (familyHasContent (family) ? family : juce::String ("tmp"));

    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    // The product itself is counted once, even when it is queued already.
    const auto own = bytesStillNeeded (product);
    const auto ownQueued = isQueuedOrDownloading (product) ? own : 0;
    // With 500 bytes queued, 300 of them this product's, 300 + 500 - 300 = 500 are needed; were it
    // not queued yet, 300 + 500 = 800.
    const auto needed = own + (queuedBytes != nullptr ? *queuedBytes : countQueuedBytes()) - ownQueued;
    const auto available = freeBytesFor (juce::File (folder));

    // With nothing left to fetch the check passes, whatever the volume reports.
    if (needed < 1 || available >= needed)
    {
        // Only an accepted product raises the total, and one queued already adds 0, so the next
        // check with the same total sees each once.
        if (queuedBytes != nullptr)
            *queuedBytes += own - ownQueued;

        return true;
    }

    sendError ("Insufficent free space on content drive. " + formatSize (available) + " avaliable. "
               + formatSize (needed) + " required.");
    return false;
}

bool ProductManager::checkLibraryFolder (const juce::String& family)
{
    if (! familyHasContent (family))
        return true;

    const auto found = placeholders.find ("$" + family.toLowerCase() + "$");

    if (found == placeholders.end() || ! juce::File::isAbsolutePath (found->second))
        return false;

    const juce::File folder (found->second);
    // More than a look: prepareContentFolder makes absent content subfolders and may open the
    // library to all users.
    return folder.isDirectory() && prepareContentFolder (folder);
}

ProductManager::FamilyCheckResult ProductManager::findRelocatedFamilies()
{
    FamilyCheckResult result;

    for (auto& family : families)
    {
        if (familyHasContent (family) && getLibraryFolderSetting (family).getFullPathName().contains ("Relocated Items"))
        {
            result.families.add (family);
            result.none = false;
        }
    }

    return result;
}

ProductManager::FamilyCheckResult ProductManager::findMissingDrives()
{
    FamilyCheckResult result;

    for (auto& family : families)
    {
        if (! familyHasContent (family))
            continue;

        auto folder = getContentFolder (family);

        // Without a usable content folder the recorded setting is tried; if that is empty too, the
        // family is passed over, not reported.
        if (! juce::File::isAbsolutePath (folder))
            folder = getLibraryFolderSetting (family).getFullPathName();

        if (juce::String why; juce::File::isAbsolutePath (folder) && ! isLibraryDriveConnected (folder, &why))
        {
            result.families.add (family);
            result.details.add (why);
            result.none = false;
        }
    }

    return result;
}

//==============================================================================
juce::int64 getFolderSize (const juce::File& folder)
{
    juce::int64 total = 0;

    // Folders are listed as well as files, so their own entry sizes are part of the total.
    for (const auto& entry : Quelm::EntryName::findBelow (folder, true, juce::File::findFilesAndDirectories))
        total += entrySize (entry);

    return total;
}
