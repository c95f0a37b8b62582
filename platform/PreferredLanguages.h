#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The languages the user wants the interface in, most wanted first, as
    language codes such as "de" or "en".

    Stands in for the localisations that macOS picks from the user's language
    preferences. On Linux they come from the locale settings, in the order
    gettext uses: the LANGUAGE list, then the first of LC_ALL, LC_MESSAGES and
    LANG that is set. The "C" and "POSIX" locales mean English. Empty when
    nothing is set.
*/
juce::StringArray preferredLanguages();

} // namespace platform
