#include "platform/Utf8Rule.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Quelm
{

size_t Utf8Rule::characterLength (const void* data, size_t numBytes) noexcept
{
    if (numBytes == 0 || data == nullptr)
        return 0;

    // RFC 3629, table 3-7 of Unicode: the second byte's range depends on the
    // first, which rules out overlong forms, surrogates and everything beyond
    // U+10FFFF. JUCE's own check lets overlong forms through and then copies
    // more bytes than it counted for them.
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto lead = bytes[0];

    if (lead < 0x80)
        return lead != 0 ? 1 : 0;

    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;

    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;

    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;

    if (numBytes < length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;

    return length;
}

bool Utf8Rule::isValid (const void* data, size_t numBytes) noexcept
{
    if (numBytes == 0)
        return true;

    if (data == nullptr)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    constexpr std::uint64_t ones = 0x0101010101010101u, highBits = 0x8080808080808080u;
    size_t i = 0;

    while (i < numBytes)
    {
        // Eight bytes of ASCII without a zero byte at a time.
        for (std::uint64_t word; i + sizeof (word) <= numBytes; i += sizeof (word))
        {
            std::memcpy (&word, bytes + i, sizeof (word));

            if (((word | ((word - ones) & ~word)) & highBits) != 0)
                break;
        }

        for (; i < numBytes && bytes[i] < 0x80; ++i)
            if (bytes[i] == 0)
                return false;

        // Through the run of other characters, by the rule.
        while (i < numBytes && bytes[i] >= 0x80)
        {
            const auto length = characterLength (bytes + i, numBytes - i);

            if (length == 0)
                return false;

            i += length;
        }
    }

    return true;
}

juce::String Utf8Rule::escapedBytes (std::string_view bytes)
{
    std::string shown;
    shown.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = characterLength (bytes.data() + i, bytes.size() - i); length > 0)
        {
            shown.append (bytes.substr (i, length));
            i += length;
            continue;
        }

        static constexpr char hex[] = "0123456789abcdef";
        const auto byte = (unsigned char) bytes[i++];
        shown.append ({ '\\', 'x', hex[byte >> 4], hex[byte & 15] });
    }

    return juce::String::fromUTF8 (shown.data(), (int) shown.size());
}

} // namespace Quelm
