/*
 * Turns the parsed JSON of the product list into a ProductListData, and says why a document is not
 * such a list. parseProductList walks "families" and lets readFamily join "familyNames",
 * "categories" and "data" by the family's key, then reads the auto-download, delete and rename
 * lists. Lists that are absent or of another type are passed over, so a wrong document gives an
 * empty result; whyNotAProductList needs both the document and that result to tell the cases
 * apart.
 */
#include "products/ProductListData.h"

#include "support/Logging.h"
#include "support/TextUtilities.h"

namespace
{
/** A member of an object by a name that comes from the list itself; void
        for a non-object or an empty name (which is no identifier). */
juce::var memberOf (const juce::var& object, const juce::String& name)
{
    if (name.isEmpty())
        return {};

    if (auto* dynamicObject = object.getDynamicObject())
        return dynamicObject->getProperty (juce::Identifier (name));

    return {};
}

bool hasMember (const juce::var& object, const juce::String& name)
{
    auto* dynamicObject = object.getDynamicObject();
    return dynamicObject != nullptr && name.isNotEmpty() && dynamicObject->hasProperty (juce::Identifier (name));
}

// Absent, not an array and empty all come back as null, so callers loop only over real entries.
const juce::Array<juce::var>* nonEmptyArray (const juce::var& value)
{
    auto* array = value.getArray();
    return array != nullptr && ! array->isEmpty() ? array : nullptr;
}

// The name checks come before anything is added to result, so a refused family leaves no trace
// there and the others are still read.
void readFamily (const juce::var& list, const juce::String& key, ProductListData& result)
{
    const auto name = hasMember (list["familyNames"], key) ? memberOf (list["familyNames"], key).toString()
                                                           : juce::String();

    if (name.isEmpty())
    {
        Quelm::Logging::logMessage (key + " is missing a family name", Quelm::LogLevel::error);
        return;
    }

    // The name becomes a folder and a settings file below shared folders.
    if (! isUsableFamilyName (name))
    {
        Quelm::Logging::logMessage (key + " has an unusable family name " + Quelm::quotedForLog (name), Quelm::LogLevel::error);
        return;
    }

    result.families.add (name);

    bool anyProducts = false;
    bool anyContent = false;

    // The categories listed for the family are the keys into its "data" object, so one that is not
    // listed is not read.
    if (auto* categories = nonEmptyArray (memberOf (list["categories"], key)))
    {
        const auto familyData = memberOf (list["data"], key);

        for (auto& category : *categories)
        {
            auto* entries = nonEmptyArray (memberOf (familyData, category.toString()));

            if (entries == nullptr)
                continue;

            anyProducts = true;

            for (auto& entry : *entries)
            {
                result.products.push_back (ProductData::fromListEntry (entry, name));
                // Entries without HAS_CONTENT count as content, as fromListEntry defaults it to
                // true; one such entry among ten "false" ones is enough for the family.
                anyContent = anyContent || result.products.back().HAS_CONTENT;
            }
        }
    }

    // Only products that all say "no content" make a family without content.
    result.familyContent[name] = anyContent || ! anyProducts;
}
} // namespace

bool isUsableFamilyName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return false;

    for (auto character : name)
        if (character < 32 || character == 127)
            return false;

    return true;
}

juce::String whyNotAProductList (const juce::var& list, const ProductListData& parsed)
{
    if (! list.isObject())
        return "it is not a JSON object";

    auto* families = list["families"].getArray();

    if (families == nullptr)
        return "it has no \"families\"";

    // An empty "families" is a valid list; only keys that all failed in readFamily make this an
    // error.
    if (! families->isEmpty() && parsed.families.isEmpty())
        return "none of its families could be read";

    return {};
}

ProductListData parseProductList (const juce::var& list)
{
    ProductListData result;

    if (auto* families = nonEmptyArray (list["families"]))
        for (auto& key : *families)
            readFamily (list, key.toString(), result);

    // An entry lacking a key still adds a pair, with an empty text in its place.
    if (auto* downloads = list["auto-downloads"].getArray())
        for (auto& entry : *downloads)
            result.autoDownloads.emplace_back (entry.getProperty ("NAME", {}).toString(),
                entry.getProperty ("URL", {}).toString());

    if (auto* paths = list["delete-list"].getArray())
        for (auto& path : *paths)
            result.deleteList.add (path.toString());

    if (auto* renames = list["rename-list"].getArray())
    {
        for (auto& entry : *renames)
        {
            const auto text = entry.toString();
            // Splits at the first " > ", 3 characters long: "a > b > c" gives "a" and "b > c"; an
            // entry without it is dropped.
            const auto arrow = text.indexOf (" > ");

            if (arrow >= 0)
                result.renameList.emplace_back (text.substring (0, arrow), text.substring (arrow + 3));
        }
    }

    return result;
}
