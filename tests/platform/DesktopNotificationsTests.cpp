/*
 * Checks that a notification's title and text pass to the program as separate, unchanged
 * arguments. The command is first compared as a list, then launched with a recording script in
 * place of the real program, and the recorded lines are compared again.
 */
#include <gtest/gtest.h>

#include "platform/DesktopNotifications.h"
#include "tests/support/TestHelpers.h"

using platform::DesktopNotifications;

TEST (DesktopNotifications, ArgumentsReachTheProgramVerbatim)
{
    testing_support::TempFolder temp;
    const auto output = temp / "arguments.txt";
    const auto marker = temp / "pwned";

    // A stand-in for notify-send that records its arguments one per line.
    const auto program = temp / "notify-send";
    program.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                 + output.getFullPathName() + ".tmp'\nmv '" + output.getFullPathName() + ".tmp' '"
                                 + output.getFullPathName() + "'\n",
        false, false, "\n");
    ASSERT_TRUE (program.setExecutePermission (true));

    // A title that looks like an option: it has to stay behind the "--" that ends option parsing.
    const juce::String title = "--urgency=critical";
    const juce::String text = "Pelorin $(touch " + marker.getFullPathName() + "); `id` 'done' \"x\"";

    auto command = DesktopNotifications::commandFor ("Quelm Ardeno", title, text);
    const juce::StringArray expected { "notify-send", "--app-name=Quelm Ardeno", "--", title, text };
    EXPECT_EQ (command, expected);

    // Only the program name changes, to the script's full path, so PATH can stay as it is.
    command.set (0, program.getFullPathName());
    ASSERT_TRUE (DesktopNotifications::launch (command));
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return output.existsAsFile();
        }));

    juce::StringArray lines;
    output.readLines (lines);
    lines.removeEmptyStrings();
    const juce::StringArray expectedLines { "--app-name=Quelm Ardeno", "--", title, text };
    EXPECT_EQ (lines, expectedLines);
    EXPECT_FALSE (marker.exists()) << "no shell may read the text";

    // A program that cannot be started must be reported as a failure by launch itself.
    EXPECT_FALSE (DesktopNotifications::launch (juce::StringArray ((temp / "missing-program").getFullPathName())));
}
