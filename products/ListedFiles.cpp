/*
 * Keeps two indexes in step: the claims under each lower-case name, and the names each product has
 * claimed. A new list first withdraws the product's old claims through the second index, then
 * enters its own in both, leaving other products' claims as they are. One lock guards both maps,
 * and lookups return copies or plain values, so no caller holds a reference into them.
 */
#include "products/ListedFiles.h"

#include <algorithm>

void ListedFiles::replace (int productId, const product::FileList& list)
{
    const juce::ScopedLock sl (lock);
    // Must come before the reference below is taken, as it erases this product's entry.
    forget (productId);

    // Created even for an empty list, so such a product still counts in getNumProducts.
    auto& names = namesByProduct[productId];
    names.reserve (list.files.size());

    for (auto& file : list.files)
    {
        auto key = file.name.toLowerCase();
        auto& claims = claimsByName[key];

        // A list that names one file twice claims it once.
        if (std::any_of (claims.begin(), claims.end(), [productId] (const Claim& c)
                {
                    return c.productId == productId;
                }))
            continue;

        claims.push_back ({ productId, file.size, file.crc });
        names.push_back (std::move (key));
    }
}

void ListedFiles::clear()
{
    const juce::ScopedLock sl (lock);
    claimsByName.clear();
    namesByProduct.clear();
}

int ListedFiles::getNumProducts() const
{
    const juce::ScopedLock sl (lock);
    return (int) namesByProduct.size();
}

bool ListedFiles::isListedByOther (const juce::String& name, int productId) const
{
    const juce::ScopedLock sl (lock);
    const auto found = claimsByName.find (name.toLowerCase());

    if (found == claimsByName.end())
        return false;

    return std::any_of (found->second.begin(), found->second.end(), [productId] (const Claim& c)
        {
            return c.productId != productId;
        });
}

std::vector<ListedFiles::Claim> ListedFiles::findConflicts (const juce::String& name, int productId, juce::int64 size,
    juce::uint32 crc) const
{
    std::vector<Claim> conflicts;

    // Takes no lock itself, as getClaims returns a copy. If product 1 claims size 10 and checksum
    // 5, asking for product 2 with 10 and 6 returns that claim, with 10 and 5 nothing.
    for (auto& claim : getClaims (name))
        if (claim.productId != productId && (claim.size != size || claim.crc != crc))
            conflicts.push_back (claim);

    return conflicts;
}

std::vector<ListedFiles::Claim> ListedFiles::getClaims (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    const auto found = claimsByName.find (name.toLowerCase());
    return found != claimsByName.end() ? found->second : std::vector<Claim>();
}

// The caller must hold the lock.
void ListedFiles::forget (int productId)
{
    const auto found = namesByProduct.find (productId);

    if (found == namesByProduct.end())
        return;

    for (auto& name : found->second)
    {
        const auto claims = claimsByName.find (name);

        if (claims == claimsByName.end())
            continue;

        auto& list = claims->second;
        list.erase (std::remove_if (list.begin(), list.end(), [productId] (const Claim& c)
                        {
                            return c.productId == productId;
                        }),
            list.end());

        if (list.empty())
            claimsByName.erase (claims);
    }

    namesByProduct.erase (found);
}
