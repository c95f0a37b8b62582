#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The "permission_error:" action message: the folder that refused a
    downloaded file and the text for the user, as "permission_error:" +
    folder + ":" + text. The folder is written with "%" as "%25" and ":" as
    "%3A", so a folder name holding colons reaches the receiver whole; the
    text is everything after the folder, colons included. */
struct PermissionErrorMessage
{
    juce::String folder;
    juce::String text;

    juce::String toMessage() const;

    /** Nothing when the message is not a permission error. */
    static std::optional<PermissionErrorMessage> fromMessage (const juce::String& message);

    static const juce::String prefix;
};
