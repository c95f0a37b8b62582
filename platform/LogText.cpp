/*
 * Finds control characters in text and writes them out as hex escapes, with one test deciding for
 * both.
 */
#include "platform/LogText.h"

namespace Quelm
{

bool isControlCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool hasControlCharacters (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (isControlCharacter (*p))
            return true;

    return false;
}

juce::String quotedForLog (const juce::String& text)
{
    juce::String result;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // A line feed, 0x0a, gives "a" and is padded to "\x0a". Nothing above 0x9f gets here, so
        // two digits suffice.
        if (isControlCharacter (c))
            result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            result << juce::String::charToString (c);
    }

    return "\"" + result + "\"";
}

} // namespace Quelm
