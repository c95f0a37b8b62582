/*
 * Checks which web addresses the launcher accepts and how an accepted one reaches the desktop's
 * opener. The first test compares only the text that safeAddress returns. The second runs open end
 * to end with a recording script placed first on PATH. Because the script may still be running
 * when open returns, the test waits for the file it leaves behind.
 */
#include <gtest/gtest.h>

#include "platform/BrowserLauncher.h"
#include "tests/support/TestHelpers.h"

#include <cstdlib>

using platform::BrowserLauncher;

TEST (BrowserLauncher, OnlyWellFormedHttpsAddressesPass)
{
    struct Case
    {
        const char* address;
        const char* expected; // empty: refused
    };
    // Accepted rows show the clean-up: outer blanks go, the scheme turns lower case, and other
    // characters are escaped byte by byte in UTF-8, so "é" (C3 A9) becomes %C3%A9.
    const Case cases[] = {
        { "https://quelm.example/manual", "https://quelm.example/manual" },
        { "  HTTPS://quelm.example/a?b=c#d ", "https://quelm.example/a?b=c#d" },
        { "https://quelm.example/a b<c>{d}|^", "https://quelm.example/a%20b%3Cc%3E%7Bd%7D%7C%5E" },
        { "https://quelm.example/\xc3\xa9t\xc3\xa9", "https://quelm.example/%C3%A9t%C3%A9" },
        { "http://quelm.example/", "" },
        { "file:///etc/passwd", "" },
        { "javascript:alert(1)", "" },
        { "https://", "" },
        { "https:///path", "" },
        { "https://@/", "" },
        { "https://quelm.example/$(touch x)", "" },
        { "https://quelm.example/`id`", "" },
        { "https://quelm.example/\"; id; \"", "" },
        { "https://quelm.example/'x'", "" },
        { "https://quelm.example/a\\b", "" },
        { "https://quelm.example/a\nb", "" },
        { "https://quelm.example/a\x1b[2Jb", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BrowserLauncher::safeAddress (juce::String::fromUTF8 (c.address)), juce::String (c.expected))
            << c.address;
}

TEST (BrowserLauncher, TheAddressReachesXdgOpenAsOneArgument)
{
    testing_support::TempFolder temp;
    const auto output = temp / "arguments.txt";
    const auto marker = temp / "pwned";

    // A stand-in for xdg-open, found first on PATH, that records its arguments.
    const auto program = temp / "xdg-open";
    // The script fills a ".tmp" file and then renames it, so the awaited name appears only once
    // its text is complete. The "\n" argument replaces JUCE's default "\r\n", which would spoil
    // the "#!/bin/sh" line.
    program.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                 + output.getFullPathName() + ".tmp'\nmv '" + output.getFullPathName() + ".tmp' '"
                                 + output.getFullPathName() + "'\n",
        false, false, "\n");
    ASSERT_TRUE (program.setExecutePermission (true));

    // Copied into a String because the setenv below may invalidate the pointer that getenv
    // returned.
    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (temp.get().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    for (const auto& hostile : { "https://x.example/$(touch " + marker.getFullPathName() + ")",
             "https://x.example/`touch " + marker.getFullPathName() + "`",
             "https://x.example/\" ; touch " + marker.getFullPathName() + " ; \"" })
        EXPECT_FALSE (BrowserLauncher::open (hostile)) << hostile;

    const bool opened = BrowserLauncher::open ("https://x.example/a b;touch&x");
    // The wait is skipped when open failed. PATH is put back before the assertion, which could
    // otherwise leave the test with the changed value.
    const bool arrived = opened && testing_support::pumpUntil ([&]
                             {
                                 return output.existsAsFile();
                             });
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE (arrived);

    juce::StringArray lines;
    output.readLines (lines);
    lines.removeEmptyStrings();
    // One recorded line means one argument: the blank became %20, while ";" and "&" arrived as
    // plain text.
    EXPECT_EQ (lines, juce::StringArray ("https://x.example/a%20b;touch&x"));
    EXPECT_FALSE (marker.exists());
}
