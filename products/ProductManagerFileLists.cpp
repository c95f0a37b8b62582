#include "products/ProductManager.h"

// Placeholder for file lists: paths expand and lists are shared, but nothing
// is parsed or checked yet.

bool isInstallerPackage (const juce::String& name)
{
    return name.startsWith ("$tmp$") && name.endsWithIgnoreCase (".pkg");
}

juce::String ProductManager::expandPath (const juce::String& path) const
{
    if (! path.containsChar ('$'))
        return path;

    auto expanded = path;

    for (auto& [placeholder, folder] : placeholders)
        expanded = expanded.replace (placeholder, folder);

    return expanded.containsChar ('$') ? juce::String() : expanded;
}

std::shared_ptr<const product::FileList> ProductManager::parseFileList (int, const juce::String&)
{
    return nullptr;
}

std::shared_ptr<const product::FileList> ProductManager::getFileList (const product::Instance& product) const
{
    return product.getFileList();
}

juce::int64 ProductManager::getSizeOnDisk (int productId) const
{
    juce::int64 total = 0;

    if (hasProduct (productId))
        for (auto& file : getProduct (productId).getFileList()->files)
            total += file.bytesPresent.load();

    return total;
}

void ProductManager::updateFileList (const product::Instance&)
{
}

ProductManager::VerifyFilesResult ProductManager::verifyFiles (const product::Instance&, bool, bool,
                                                               std::function<bool()>)
{
    return {};
}
