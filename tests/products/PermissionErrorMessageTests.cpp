/*
 * Sends a folder and an error text through the single string that carries them as a message, and
 * checks that both come back unchanged.
 */
#include <gtest/gtest.h>

#include "products/PermissionErrorMessage.h"

TEST (PermissionErrorMessage, EveryCharacterOfTheFolderSurvives)
{
    // Colons and percent signs are the hard cases: "%253A" must not come back as "%3A" or ":".
    const char* const folders[] = {
        "/Library/Quelm/Pelorin",
        "/Volumes/Disk: 2/Pelorin",
        "/a::b:",
        "/100% sure/%3A/%253A/%25",
        "/line\nbreak/\xc3\xa9t\xc3\xa9",
        "",
    };

    for (auto* folder : folders)
    {
        const PermissionErrorMessage sent { juce::String::fromUTF8 (folder), "Can not create files in *x:y*.\n\nTry: again." };
        const auto message = sent.toMessage();
        EXPECT_TRUE (message.startsWith ("permission_error:"));

        const auto received = PermissionErrorMessage::fromMessage (message);
        ASSERT_TRUE (received.has_value()) << message;
        EXPECT_EQ (received->folder, sent.folder);
        EXPECT_EQ (received->text, sent.text);
    }

    // A message with another prefix gives an empty optional, not a half-filled object.
    EXPECT_FALSE (PermissionErrorMessage::fromMessage ("install:start:x").has_value());
}
