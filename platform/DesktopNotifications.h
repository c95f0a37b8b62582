#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Desktop notifications through the freedesktop notification service, by
    way of libnotify's "notify-send". */
class DesktopNotifications
{
public:
    /** Shows a notification when the user's session bus is reachable; false
        when there is none or notify-send could not be started. Does not wait
        for the notification to be shown. */
    static bool show (const juce::String& applicationName, const juce::String& title, const juce::String& text);

    /** The argument list that show() runs. Title and text follow "--", so a
        text that begins with "-" is shown, not read as an option. */
    static juce::StringArray commandFor (const juce::String& applicationName,
        const juce::String& title, const juce::String& text);

    /** Starts a program (looked up in PATH when the name has no "/") with
        exactly these arguments, no shell in between, its output discarded;
        the process is reaped in the background. */
    static bool launch (const juce::StringArray& arguments);

private:
    DesktopNotifications() = delete;
};

} // namespace platform
