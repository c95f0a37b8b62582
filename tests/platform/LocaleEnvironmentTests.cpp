#include <gtest/gtest.h>

#include "platform/LocaleEnvironment.h"
#include "tests/support/ScopedLocaleVariables.h"

// The locale settings handed to a process that is started with nothing
// else of this one's environment.

namespace
{

// Only locale names pass: setlocale takes a name with "/" for a file to
// load, and a value is copied into another process's environment.
TEST (LocaleEnvironment, OnlyPlausibleLocaleNamesPass)
{
    for (const auto* name : { "de_DE.UTF-8", "sr_RS@latin", "ca_ES.UTF-8@valencia", "es_419", "C", "C.UTF-8", "POSIX", "zh_CN.GB18030", "en" })
        EXPECT_TRUE (platform::isPlausibleLocaleName (name)) << name;

    for (const auto* name : { "", "../../../home/u/locale", "/usr/lib/locale/x", "de_DE.UTF-8\n", "de DE", "de_DE.UTF-8;x", "de_DE.UTF-8\xe2\x80\xae",
             "_DE", "de_", "de_DE.", "de@", "abcdefghi_DE", "de_DE.UTF-8@latin@x" })
        EXPECT_FALSE (platform::isPlausibleLocaleName (juce::String::fromUTF8 (name))) << name;
    EXPECT_FALSE (platform::isPlausibleLocaleName ("de_DE." + juce::String::repeatedString ("a", 60)));
}

// Each variable is kept or dropped on its own, LANGUAGE as a whole list, and
// nothing but the locale is passed on.
TEST (LocaleEnvironment, EachVariableIsCheckedAsText)
{
    const testing_support::ScopedLocaleVariables locale ({ { "LANG", "de_AT.UTF-8" }, { "LANGUAGE", "de_AT:de:en" }, { "LC_TIME", "en_GB.UTF-8" },
        { "LC_ALL", "/home/someone/evil" }, { "LC_MESSAGES", "fr_FR\x1b]0;x\a" }, { "LC_PAPER", "" } });
    ::setenv ("CfNotALocale", "de_DE.UTF-8", 1);
    EXPECT_EQ (platform::localeEnvironment(), (std::vector<std::string> { "LANGUAGE=de_AT:de:en", "LANG=de_AT.UTF-8", "LC_TIME=en_GB.UTF-8" }));
    ::unsetenv ("CfNotALocale");

    const testing_support::ScopedLocaleVariables list ({ { "LANGUAGE", "de:../x" }, { "LANG", "C" } });
    EXPECT_EQ (platform::localeEnvironment(), (std::vector<std::string> { "LANG=C" }));
}

} // namespace
