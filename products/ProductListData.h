#pragma once

#include "products/ProductData.h"

#include <map>
#include <utility>
#include <vector>

/** The owned-product list ("/products/owned/") as the catalogue needs it. */
struct ProductListData
{
    juce::StringArray families;                                       // display names, in list order
    std::map<juce::String, bool> familyContent;                       // display name: whether the family brings content
    std::vector<ProductData> products;                                // in family, category and array order
    std::vector<std::pair<juce::String, juce::String>> autoDownloads; // (target name, URL)
    juce::StringArray deleteList;
    std::vector<std::pair<juce::String, juce::String>> renameList; // (old, new)
};

/** Reads the owned-product list. Missing or wrongly typed members count as
    empty; a family without a usable display name is logged and left out with
    all its products. Changes nothing but the log. */
ProductListData parseProductList (const juce::var& list);

/** Why the parsed reply is not an owned-product list: not an object, no
    "families" array, or families none of which could be read. Empty for a
    list, an empty one included. */
juce::String whyNotAProductList (const juce::var& list, const ProductListData& parsed);

/** Whether a family's display name can name its folders and settings file:
    not empty, no control character or path separator, and not "." or "..". */
bool isUsableFamilyName (const juce::String& name);
