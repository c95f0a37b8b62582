/*
 * Converts one entry of the parsed product list into a ProductData record and judges from its date
 * whether the product is new. fromListEntry drives it: small readers fetch each key as text, flag,
 * id array or name list, and parseId and parseColour turn loose values into bounded ones. Missing
 * or odd input yields a default, not an error. isNew works later, on the payment date that
 * fromListEntry has settled.
 */
#include "products/ProductData.h"

#include "platform/UntrustedText.h"

#include <climits>
#include <cmath>

namespace
{
juce::String textOf (const juce::var& object, const char* key)
{
    return object.getProperty (key, {}).toString();
}

// A key that is present wins even when its value is null, which reads as false; the default serves
// absent keys and values that are not objects.
bool flagOf (const juce::var& object, const char* key, bool defaultValue)
{
    if (auto* dynamicObject = object.getDynamicObject(); dynamicObject != nullptr && dynamicObject->hasProperty (key))
        return (bool) dynamicObject->getProperty (key);

    return defaultValue;
}

juce::Array<int> idsOf (const juce::var& object, const char* key)
{
    juce::Array<int> ids;

    // Each element keeps its place: one that parseId cannot read is added as 0, not dropped.
    if (auto* array = object.getProperty (key, {}).getArray())
        for (auto& element : *array)
            ids.add (ProductData::parseId (element));

    return ids;
}

juce::StringArray pluginFilesOf (const juce::String& text)
{
    juce::StringArray names;
    names.addTokens (text, ",", {});
    names.trim();
    names.removeEmptyStrings();
    return names;
}
} // namespace

juce::Time ProductData::startOfDate (const juce::String& date)
{
    const int year = date.substring (0, 4).getIntValue();
    const int month = date.substring (5, 7).getIntValue();
    const int day = date.substring (8, 10).getIntValue();

    // juce::Time counts months from 0, so "2024-03-05" passes 2 for March; the last argument
    // selects local time.
    return juce::Time (year, month - 1, day, 0, 0, 0, 0, true);
}

bool ProductData::isNew (juce::Time now) const
{
    // The span is 31 times 24 hours, end excluded; a date still ahead gives a negative span and
    // counts as new.
    return (now - startOfDate (PAYMENT_DATE)).inDays() < 31.0;
}

int ProductData::parseId (const juce::var& value)
{
    // The value's text is read as getIntValue reads it (a sign and the digits
    // up to the first other character), but an id that does not fit an int
    // is none at all rather than a wrapped one.
    if (value.isDouble())
    {
        const auto number = (double) value;
        // The cast drops the fraction, so the limits lie one beyond the int range, exclusive:
        // 2147483647.5 still gives 2147483647. Casting a number outside them, or one that is not
        // finite, would be undefined, hence the 0.
        return std::isfinite (number) && number > (double) INT_MIN - 1.0 && number < (double) INT_MAX + 1.0
                   ? (int) number
                   : 0;
    }

    if (value.isInt() || value.isInt64())
        return (int) Quelm::UntrustedText::toWholeNumber (value, INT_MIN, INT_MAX).value_or (0);

    const auto text = value.toString().trimStart();
    const auto sign = text.startsWithChar ('-') ? juce::String ("-") : juce::String();
    // "-12abc" leaves "-" and "12", read as -12.
    const auto digits = text.substring (sign.length()).initialSectionContainingOnly ("0123456789");
    return (int) Quelm::UntrustedText::toWholeNumber (sign + digits, INT_MIN, INT_MAX).value_or (0);
}

juce::Colour ProductData::parseColour (const juce::String& text)
{
    juce::uint32 argb = 0;

    for (auto character : text)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (character);

        // Other characters are skipped, and the shift pushes out digits before the last eight:
        // "#1a2b3c" gives 0x001a2b3c.
        if (digit >= 0)
            argb = (argb << 4) | (juce::uint32) digit;
    }

    // Tested before the alpha is set, so "#000000" gives the default colour while "ff000000" gives
    // opaque black.
    if (argb == 0)
        return defaultColour();

    return juce::Colour (argb | 0xff000000u);
}

ProductData ProductData::fromListEntry (const juce::var& object, const juce::String& familyNameToUse)
{
    ProductData data;

    data.PRODUCT_ID = parseId (object.getProperty ("PRODUCT_ID", {}));
    data.FAMILY = textOf (object, "FAMILY");
    data.familyName = familyNameToUse;
    data.CATEGORY = textOf (object, "CATEGORY");
    data.inDevelopment = textOf (object, "STATUS") == "IN DEVELOPMENT";
    data.DISPLAY_NAME = textOf (object, "DISPLAY_NAME").replaceCharacter ('_', (juce::juce_wchar) 0x00a0);
    data.DISPLAY_NAME_SHORT = textOf (object, "DISPLAY_NAME_SHORT");

    // An empty version is kept as given; only a missing key means "0.0.0".
    if (auto* dynamicObject = object.getDynamicObject(); dynamicObject != nullptr && dynamicObject->hasProperty ("VERSION"))
        data.VERSION = dynamicObject->getProperty ("VERSION").toString();

    data.HAS_VST2 = flagOf (object, "HAS_VST2", false);
    data.HAS_VST3 = flagOf (object, "HAS_VST3", false);
    data.HAS_AU = flagOf (object, "HAS_AU", false);
    data.HAS_AAX = flagOf (object, "HAS_AAX", false);
    data.HAS_CLAP = flagOf (object, "HAS_CLAP", false);
    data.HAS_CONTENT = flagOf (object, "HAS_CONTENT", true);
    data.PLUGIN_FILES = pluginFilesOf (textOf (object, "PLUGIN_FILES"));
    data.FREE = flagOf (object, "FREE", false);
    data.LOGO = textOf (object, "LOGO");
    data.PRIMARY_COLOR = parseColour (textOf (object, "PRIMARY_COLOR"));
    data.MIN_MAC = textOf (object, "MIN_MAC");
    data.ARDENO_REQUIREMENTS = idsOf (object, "ARDENO_REQUIREMENTS");
    data.ARDENO_PARENTS = idsOf (object, "ARDENO_PARENTS");
    data.ARDENO_LOGO = textOf (object, "ARDENO_LOGO");
    data.ARDENO_SCREENSHOT = textOf (object, "ARDENO_SCREENSHOT");
    data.ARDENO_DESCRIPTION = textOf (object, "ARDENO_DESCRIPTION");
    data.LAST_MODIFICATION = textOf (object, "LAST_MODIFICATION");
    data.RELEASEDATE = textOf (object, "RELEASEDATE");

    // A product never paid for (no date, or a year of zeros) counts from its release.
    data.PAYMENT_DATE = textOf (object, "PAYMENT_DATE");
    // RELEASEDATE must have been read by now, as it is copied here; "0000-00-00" takes this path.
    if (data.PAYMENT_DATE.isEmpty() || data.PAYMENT_DATE.startsWith ("0000-"))
        data.PAYMENT_DATE = data.RELEASEDATE;

    return data;
}
