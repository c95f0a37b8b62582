/*
 * Reads one small file that mixes usable assignments with lines to be dropped, and compares the
 * fields one by one.
 */
#include <gtest/gtest.h>

#include "platform/OsRelease.h"
#include "tests/support/TestHelpers.h"

TEST (OsRelease, ReadsFieldsAsShellWords)
{
    testing_support::TempFolder temp;
    const auto file = temp / "os-release";
    file.replaceWithText ("# a comment\n"
                          "\n"
                          "NAME=\"Debian GNU/Linux\"\n"
                          "  ID=debian  \n"
                          "name=lower case is another key\n"
                          "VERSION='12 (bookworm) \\ literal'\n"
                          "HOME_URL=\"https://www.debian.org/\\\"x\\\"\"\n"
                          "PLAIN=a\\ b\n"
                          "no equals sign here\n"
                          "=no key\n");

    const auto fields = platform::OsRelease::read (file);

    EXPECT_EQ (fields["NAME"], "Debian GNU/Linux");
    EXPECT_EQ (fields["ID"], "debian");
    // Unlike in a shell, an unquoted value runs on past its inner spaces; only those at the ends
    // are cut.
    EXPECT_EQ (fields["name"], "lower case is another key");
    // A backslash is kept inside single quotes, but escapes the quote in HOME_URL and the space in
    // PLAIN.
    EXPECT_EQ (fields["VERSION"], "12 (bookworm) \\ literal");
    EXPECT_EQ (fields["HOME_URL"], "https://www.debian.org/\"x\"");
    EXPECT_EQ (fields["PLAIN"], "a b");
    // The comment, the empty line and the lines without a key or an equals sign add nothing.
    EXPECT_EQ (fields.size(), 6);

    EXPECT_EQ (platform::OsRelease::read (temp / "missing").size(), 0);
    EXPECT_TRUE (platform::OsRelease::systemFile().getFullPathName().endsWith ("/os-release"));
}
