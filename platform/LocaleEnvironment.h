#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace platform
{

/** The locale settings of this process's environment (LANGUAGE, LANG and
    the LC_ variables) as "NAME=value" entries for a process that it starts
    with nothing else, so that it chooses by the user's languages as this one
    would. Only plausible locale names pass: a name with "/" is a file to
    setlocale, and one with control characters or of any length is no
    locale. */
std::vector<std::string> localeEnvironment();

/** A locale name such as "de_DE.UTF-8", "sr_RS@latin", "es_419", "C" or
    "POSIX". */
bool isPlausibleLocaleName (const juce::String& name);

} // namespace platform
