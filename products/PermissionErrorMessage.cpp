/*
 * Turns a folder and a text into one colon-separated string and back, escaping the folder so that
 * the first colon after the prefix ends it.
 */
#include "products/PermissionErrorMessage.h"

const juce::String PermissionErrorMessage::prefix ("permission_error:");

juce::String PermissionErrorMessage::toMessage() const
{
    // The "%" must be escaped first, or the "%" of a fresh "%3A" would be escaped again: "a:b%"
    // becomes "a%3Ab%25".
    return prefix + folder.replace ("%", "%25").replace (":", "%3A") + ":" + text;
}

std::optional<PermissionErrorMessage> PermissionErrorMessage::fromMessage (const juce::String& message)
{
    if (! message.startsWith (prefix))
        return std::nullopt;

    const auto rest = message.substring (prefix.length());
    // Without a colon, the whole rest is the folder and the text stays empty.
    const auto encoded = rest.upToFirstOccurrenceOf (":", false, false);

    // One pass from the left, so "%253A" (a folder holding "%3A") stays "%3A".
    juce::String folder;

    for (int i = 0; i < encoded.length(); ++i)
    {
        if (encoded.substring (i, i + 3) == "%25")
        {
            folder << '%';
            i += 2;
        }
        else if (encoded.substring (i, i + 3).equalsIgnoreCase ("%3A"))
        {
            folder << ':';
            i += 2;
        }
        else
        {
            folder << juce::String::charToString (encoded[i]);
        }
    }

    return PermissionErrorMessage { folder, rest.fromFirstOccurrenceOf (":", false, false) };
}
