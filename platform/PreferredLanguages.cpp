/*
 * Turns the locale variables of the environment into a list of language codes without repeats. The
 * first non-empty variable decides the locale, the LANGUAGE entries go in first, and the locale's
 * own language follows as the last choice.
 */
#include "platform/PreferredLanguages.h"

#include <cstdlib>

namespace platform
{

namespace
{
    juce::String environmentValue (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // "de_DE.UTF-8@euro" -> "de"
    juce::String languageOf (const juce::String& locale)
    {
        if (locale == "C" || locale.startsWith ("C.") || locale == "POSIX")
            return "en";

        return locale.upToFirstOccurrenceOf ("_", false, false)
            .upToFirstOccurrenceOf (".", false, false)
            .upToFirstOccurrenceOf ("@", false, false)
            .trim();
    }
} // namespace

juce::StringArray preferredLanguages()
{
    juce::String locale;
    // A variable set to an empty text counts as unset; when all three are empty, so is locale
    // after the loop.
    for (const auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if ((locale = environmentValue (name)).isNotEmpty())
            break;

    juce::StringArray languages;

    // As in gettext, the LANGUAGE list counts only when a locale other than
    // "C" is chosen.
    const auto isPlainC = locale.isEmpty() || locale == "C" || locale.startsWith ("C.") || locale == "POSIX";
    // LANGUAGE=de_AT:de:en with LANG=en_US.UTF-8 gives "de", then "en".
    if (! isPlainC)
        for (const auto& entry : juce::StringArray::fromTokens (environmentValue ("LANGUAGE"), ":", {}))
            languages.addIfNotAlreadyThere (languageOf (entry));

    if (locale.isNotEmpty())
        languages.addIfNotAlreadyThere (languageOf (locale));

    languages.removeEmptyStrings();
    return languages;
}

} // namespace platform
