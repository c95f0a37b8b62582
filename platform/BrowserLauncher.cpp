/*
 * Turns an address into a strict https form and passes it as one argument to xdg-open. open()
 * starts nothing unless safeAddress() returns text, so an empty string is the refusal signal
 * between them.
 */
#include "platform/BrowserLauncher.h"

#include "platform/DesktopNotifications.h"

namespace platform
{

juce::String BrowserLauncher::safeAddress (const juce::String& address)
{
    static const juce::String scheme = "https://";
    const auto trimmed = address.trim();
    if (! trimmed.startsWithIgnoreCase (scheme))
        return {};

    const auto rest = trimmed.substring (scheme.length());
    const auto hostEnd = rest.indexOfAnyOf ("/?#");
    const auto host = hostEnd < 0 ? rest : rest.substring (0, hostEnd);
    if (host.isEmpty() || host.startsWithChar ('@') || host.endsWithChar ('@'))
        return {};

    juce::String result = scheme;
    static const char* const hex = "0123456789ABCDEF";
    // Encoding works on UTF-8 bytes, so one character can give several escapes: "é" is C3 A9 and
    // becomes "%C3%A9". A "%" counts as plain below, so escapes already present are not encoded
    // twice.
    const auto utf8 = rest.toStdString();
    for (const auto c : utf8)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\')
            return {};

        const bool plain = byte < 0x80 && c != ' ' && c != '<' && c != '>' && c != '{' && c != '}'
                           && c != '|' && c != '^';
        if (plain)
        {
            result << juce::String::charToString (static_cast<juce::juce_wchar> (byte));
        }
        else
        {
            result << '%' << juce::String::charToString (hex[byte >> 4])
                   << juce::String::charToString (hex[byte & 15]);
        }
    }
    return result;
}

bool BrowserLauncher::open (const juce::String& address)
{
    const auto safe = safeAddress (address);
    if (safe.isEmpty())
        return false;
    return DesktopNotifications::launch (juce::StringArray { "xdg-open", safe });
}

} // namespace platform
