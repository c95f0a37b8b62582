#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

/** One product as the owned-product list describes it.

    Built once per list entry and moved into its product::Instance; after that
    it is only read. Field names follow the keys of the list.
*/
struct ProductData
{
    int PRODUCT_ID = 0;
    juce::String FAMILY;
    juce::String CATEGORY;     // "main" (plug-in, installer package) or "exp" (content files)
    juce::String familyName;   // the family's display name in the list
    juce::String DISPLAY_NAME; // "_" stored as U+00A0
    juce::String DISPLAY_NAME_SHORT;
    juce::String VERSION { "0.0.0" };
    juce::String MIN_MAC;
    bool HAS_VST2 = false;
    bool HAS_VST3 = false;
    bool HAS_AU = false;
    bool HAS_AAX = false;
    bool HAS_CLAP = false;
    bool HAS_CONTENT = true;
    juce::StringArray PLUGIN_FILES; // bundle names without extension
    bool inDevelopment = false;
    bool FREE = false;
    juce::String LOGO;
    juce::Colour PRIMARY_COLOR { defaultColour() };
    juce::String LAST_MODIFICATION;
    juce::String PAYMENT_DATE; // year-month-day first; the release date when none was paid
    juce::String RELEASEDATE;
    juce::String ARDENO_LOGO;
    juce::String ARDENO_SCREENSHOT;
    juce::String ARDENO_DESCRIPTION;
    juce::Array<int> ARDENO_REQUIREMENTS; // products this one needs
    juce::Array<int> ARDENO_PARENTS;      // products that need this one

    /** Reads one product object of the owned-product list; missing keys keep
        their defaults. */
    static ProductData fromListEntry (const juce::var& object, const juce::String& familyName);

    /** The colour of a product whose list entry gives none. */
    static juce::Colour defaultColour() noexcept { return juce::Colour ((juce::uint8) 80, (juce::uint8) 82, (juce::uint8) 84); }

    /** "PRIMARY_COLOR": its hex digits, of which the last eight count; the
        alpha byte is always opaque, and no digits (or all zeros) give the default. */
    static juce::Colour parseColour (const juce::String& text);

    /** An id the way the list gives it: a number or decimal text. */
    static int parseId (const juce::var& value);

    /** Local midnight at the start of a "yyyy-mm-dd..." date; parts that are
        missing or not numbers count as 0. */
    static juce::Time startOfDate (const juce::String& date);

    /** Purchased (or, without a purchase, released) less than 31 days before now. */
    bool isNew (juce::Time now) const;

    /** Whether the product belongs to the family as the views name it (its
        display name): FAMILY is the list's key, "PELORIN" for "Pelorin". */
    bool isOfFamily (const juce::String& family) const { return FAMILY.equalsIgnoreCase (family); }
};
