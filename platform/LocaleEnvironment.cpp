/*
 * Collects the locale variables of this process that hold plausible values, as entries ready for
 * another process's environment. A variable is passed on whole or not at all: if one part of a
 * list fails the name check, the variable is left out.
 */
#include "platform/LocaleEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace platform
{

bool isPlausibleLocaleName (const juce::String& name)
{
    // language[_territory][.codeset][@modifier], in ASCII only.
    static const std::regex pattern ("[A-Za-z]{1,8}(_[A-Za-z0-9]{2,3})?(\\.[A-Za-z0-9_-]{1,20})?(@[A-Za-z0-9_-]{1,20})?");
    // The length is tested first, so the regex never runs on a long text. It must match the whole
    // name, so "de_DE/x" fails.
    return name.length() <= 64 && std::regex_match (name.toStdString(), pattern);
}

std::vector<std::string> localeEnvironment()
{
    static const char* const names[] = { "LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_TIME",
        "LC_MONETARY", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION" };

    std::vector<std::string> entries;
    for (const auto* name : names)
    {
        const auto* raw = std::getenv (name);
        if (raw == nullptr || *raw == '\0')
            continue;

        const auto value = juce::String::fromUTF8 (raw);
        // LANGUAGE is a list of them, "de_AT:de:en".
        auto parts = std::strcmp (name, "LANGUAGE") == 0 ? juce::StringArray::fromTokens (value, ":", {}) : juce::StringArray (value);
        // "de::en" is judged by "de" and "en" alone, while the entry keeps the raw text.
        parts.removeEmptyStrings (false);

        const auto plausible = ! parts.isEmpty() && parts.size() <= 16
                               && std::all_of (parts.begin(), parts.end(), [] (const juce::String& part)
                                   {
                                       return isPlausibleLocaleName (part);
                                   });
        if (plausible)
            entries.push_back (std::string (name) + "=" + raw);
    }
    return entries;
}

} // namespace platform
