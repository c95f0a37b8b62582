/*
 * Finds products by id and decides which of them are visible and how two of them sort. An unknown
 * id is logged and answered with one shared empty product, so a caller gets a valid reference
 * either way and has to ask hasProduct to tell the difference. Filtering returns no list but sets
 * each product's visible flag.
 */
#include "products/ProductManager.h"

#include "support/Logging.h"

namespace
{
const juce::juce_wchar noBreakSpace = 0x00a0;

juce::String searchableName (const ProductData& data)
{
    // A no-break space in a name would not match the ordinary space typed into a search.
    return data.DISPLAY_NAME.replaceCharacter (noBreakSpace, ' ');
}

bool passesFilter (const product::Instance& product, int filter, juce::Time now)
{
    // Read once, so that the whole test judges the same state even if it changes meanwhile.
    const auto state = product.state.load();
    // A product with an update waiting is still installed: it passes filters 1 and 3, but not 2.
    const bool installed = state == ProductState::installed || state == ProductState::updateAvailable;

    switch (filter)
    {
        case 0: return true;
        case 1: return installed;
        case 2: return ! installed;
        case 3: return state == ProductState::updateAvailable;
        case 4:
        {
            const auto action = product.action.load();
            return action == product::Instance::ProdAction::queued
                   || action == product::Instance::ProdAction::downloading
                   || action == product::Instance::ProdAction::verifying;
        }
        case 5: return product.data.FREE;
        case 6: return product.data.isNew (now);
        default: return false;
    }
}

product::Instance& emptyProduct()
{
    static product::Instance empty;
    return empty;
}
} // namespace

//==============================================================================
product::Instance& ProductManager::getProduct (int productId)
{
    const auto found = products.find (productId);

    if (found != products.end())
        return found->second;

    Quelm::Logging::logMessage ("Unknown product id: " + juce::String (productId), Quelm::LogLevel::error);
    return emptyProduct();
}

const product::Instance& ProductManager::getProduct (int productId) const
{
    // The cast only reuses the lookup and its logging; the lookup itself changes no product.
    return const_cast<ProductManager&> (*this).getProduct (productId);
}

product::Instance::Progress& ProductManager::getProgress (int productId)
{
    return getProduct (productId).progress;
}

bool ProductManager::hasProduct (int productId) const
{
    return products.find (productId) != products.end();
}

juce::String ProductManager::getContentFolder (const juce::String& family) const
{
    const juce::ScopedReadLock sl (placeholderLock);
    // Keys are lower case between dollar signs: "PELORIN" is looked up as "$pelorin$".
    const auto found = placeholders.find ("$" + family.toLowerCase() + "$");
    return found != placeholders.end() ? found->second : juce::String();
}

void ProductManager::applyFilter (const juce::String& searchText, int filter)
{
    applyFilter (searchText, filter, juce::Time::getCurrentTime());
}

// Leading stars are trimmed before the pattern is built: "ard" and "*ard" both become "*ard*", and
// a text that is empty or all stars becomes "**", which lets any name pass. Case is ignored.
void ProductManager::applyFilter (const juce::String& searchText, int filter, juce::Time now)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto pattern = "*" + searchText.trimCharactersAtStart ("*") + "*";

    // The queue page filters the whole catalogue at every change of a state:
    // without a search text no name needs looking at.
    const bool anyName = pattern == "**";

    for (auto& [id, product] : products)
        product.visible = passesFilter (product, filter, now)
                          && (anyName || searchableName (product.data).matchesWildcard (pattern, true));
}

bool ProductManager::compareProductNames (int productIdA, int productIdB) const
{
    // Natural order puts "Kit 2" before "Kit 10". Equal names give false both ways round, as a
    // sort predicate must.
    return searchableName (getProduct (productIdA).data)
               .compareNatural (searchableName (getProduct (productIdB).data), false)
           < 0;
}
