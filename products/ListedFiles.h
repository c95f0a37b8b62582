#pragma once

#include "products/ProductFileList.h"

#include <unordered_map>
#include <vector>

/** Which products of the catalogue list each file, so that the work on one
    product never undoes another's: the clean-up of unlisted files spares
    what another list names, and two lists that give one path different
    content are found. Names are compared as listed (placeholders, not
    folders), ignoring case, as the clean-up compares them. Any thread.
*/
class ListedFiles
{
public:
    /** One product's entry for a name. */
    struct Claim
    {
        int productId = 0;
        juce::int64 size = 0;
        juce::uint32 crc = 0;
    };

    /** The product's new list takes the place of what it listed before. */
    void replace (int productId, const product::FileList& list);

    /** Forgets every list, with the catalogue. */
    void clear();

    /** How many products have given a list. */
    int getNumProducts() const;

    /** Whether a product other than the given one lists the name. */
    bool isListedByOther (const juce::String& name, int productId) const;

    /** The entries of other products for the name whose size or checksum
        differ from the given ones. */
    std::vector<Claim> findConflicts (const juce::String& name, int productId, juce::int64 size, juce::uint32 crc) const;

    /** Every product's entry for the name. */
    std::vector<Claim> getClaims (const juce::String& name) const;

private:
    void forget (int productId);

    mutable juce::CriticalSection lock;
    std::unordered_map<juce::String, std::vector<Claim>> claimsByName; // lower-case name
    std::unordered_map<int, std::vector<juce::String>> namesByProduct;
};
