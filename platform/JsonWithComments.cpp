#include "platform/JsonWithComments.h"

#include "platform/UntrustedText.h"

#include <string>

namespace platform::JsonWithComments
{

juce::String removeComments (const juce::String& text)
{
    // Working on the UTF-8 bytes is safe: '/', '*', '"' and '\\' never occur
    // inside a multi-byte sequence.
    const std::string in = text.toStdString();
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

            while (i < n && in[i] != '\n' && in[i] != '\r')
                ++i;
        }
        else if (c == '/' && i + 1 < n && in[i + 1] == '*')
        {
            const auto end = in.find ("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
            out += ' ';
        }
        else
        {
            out += c;
            ++i;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::var parse (const juce::String& text)
{
    if (! Quelm::UntrustedText::isValidUtf8 (text))
        return {};

    return Quelm::UntrustedText::parseJson (removeComments (text));
}

} // namespace platform::JsonWithComments
