/*
 * Turns hand-edited JSON into a juce::var by blanking out the comments and passing the rest to the
 * bounded parser. The checks for encoding and size come first, so the byte scan of removeComments
 * sees only text that passed them when called from parse. Line breaks survive the scan, so a line
 * number in an error still fits the text the user wrote.
 */
#include "platform/JsonWithComments.h"

#include "platform/UntrustedText.h"

#include <string>
#include <string_view>

namespace platform::JsonWithComments
{

juce::String removeComments (const juce::String& text)
{
    // Working on the UTF-8 bytes is safe: '/', '*', '"' and '\\' never occur
    // inside a multi-byte sequence.
    const std::string_view in (text.toRawUTF8());

    // Text without a comment, any reply from a server, is not copied.
    if (in.find ('/') == std::string_view::npos)
        return text;

    std::string out;
    out.reserve (in.size());

    const size_t n = in.size();
    size_t i = 0;

    while (i < n)
    {
        const char c = in[i];

        if (c == '"')
        {
            out += c;
            ++i;

            while (i < n && in[i] != '"')
            {
                // An escaped character is copied together with its backslash, so the inner quote
                // in "a\"//b" does not end the string and the marks after it stay.
                if (in[i] == '\\' && i + 1 < n)
                    out += in[i++];

                out += in[i++];
            }

            if (i < n)
                out += in[i++];
        }
        else if (c == '/' && i + 1 < n && in[i + 1] == '/')
        {
            i += 2;

            // The line break itself is left for the next round to copy, which keeps the line
            // count.
            while (i < n && in[i] != '\n' && in[i] != '\r')
                ++i;
        }
        else if (c == '/' && i + 1 < n && in[i + 1] == '*')
        {
            const auto end = in.find ("*/", i + 2);
            const auto next = end == std::string::npos ? n : end + 2;
            out += ' ';

            for (; i < next; ++i)
                if (in[i] == '\n')
                    out += '\n';
        }
        else
        {
            out += c;
            ++i;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// A void result can also come from text that parsed to void; the overload with a Result tells the
// two apart.
juce::var parse (const juce::String& text, const Quelm::UntrustedText::JsonBounds& bounds)
{
    juce::var result;

    if (parse (text, result, bounds).failed())
        return {};

    return result;
}

juce::Result parse (const juce::String& text, juce::var& result, const Quelm::UntrustedText::JsonBounds& bounds)
{
    result = juce::var();

    if (! Quelm::UntrustedText::isValidUtf8 (text))
        return juce::Result::fail ("it is not UTF-8 text");

    // Refused before the comments are taken out, which copies the text.
    if (const auto size = text.getNumBytesAsUTF8(); size > bounds.maxBytes)
        return juce::Result::fail ("it is more than " + juce::String ((juce::int64) bounds.maxBytes) + " bytes");

    const auto parsed = Quelm::UntrustedText::parseJson (removeComments (text), result, bounds);

    if (parsed.wasOk())
        return parsed;

    // JUCE's parser says "3:1: error: what"; the refusals before it name no place.
    const auto message = parsed.getErrorMessage();
    // "3:1: error: what" splits into "3", "1" and "what". A message without a colon leaves the
    // column empty and is passed on unchanged below.
    const auto line = message.upToFirstOccurrenceOf (":", false, false);
    const auto column = message.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (":", false, false);
    const auto what = message.fromFirstOccurrenceOf (": error: ", false, false);

    if (line.containsOnly ("0123456789") && line.isNotEmpty() && column.containsOnly ("0123456789") && column.isNotEmpty()
        && what.isNotEmpty())
        return juce::Result::fail ("line " + line + ", column " + column + ": " + what);

    return parsed;
}

} // namespace platform::JsonWithComments
