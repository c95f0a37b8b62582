/*
 * Turns bytes into Base64 text and back, prints numbers with scaled units, orders and packs
 * version texts, and cuts byte strings at a pattern. The public functions are mostly thin: both
 * formatters share one template, both version functions share one parser that keeps two forms of
 * each number, and the four substring functions share two helpers. Helpers in the unnamed
 * namespace test characters by ASCII value, so the locale has no influence. Nothing here changes
 * shared state; the tables are constant.
 */
#include "support/TextUtilities.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Quelm
{

namespace
{
    constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Inverts the alphabet at compile time: the index is a byte, the result its six-bit value, and
    // -1 marks a byte outside the alphabet. "=" and white space are -1 too, so the decoder has to
    // handle them before its look-up.
    constexpr std::array<std::int8_t, 256> makeBase64Values()
    {
        std::array<std::int8_t, 256> values {};
        for (auto& v : values)
            v = -1;
        for (int i = 0; i < 64; ++i)
            values[(std::uint8_t) base64Alphabet[i]] = (std::int8_t) i;
        return values;
    }

    constexpr auto base64Values = makeBase64Values();

    bool isAsciiSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    bool isAsciiDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    // Keeps the length, so a position found in the folded copy is also valid in the original text.
    // Bytes of multi-byte UTF-8 characters pass unchanged.
    std::string toLowerAscii (std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return text;
    }

    //==========================================================================
    template <std::size_t numUnits>
    juce::String formatWithUnits (std::int64_t value, std::int64_t base, int decimals, bool trimZeroDecimal,
        const char* const (&units)[numUnits])
    {
        // Converted before taking the magnitude, because the smallest int64 has no positive
        // counterpart in its own type. The sign comes back from value further down.
        auto x = std::abs ((double) value);
        std::size_t unit = 0;

        // A base of 0 or 1 cannot scale anything; such values keep unit 0.
        if (base > 1)
        {
            const auto reciprocal = 1.0 / (double) base;
            // Stops at the last unit, however large x still is. With base 1024, 1536 becomes 1.5
            // at unit 1.
            while (x >= (double) base && unit < numUnits - 1)
            {
                x *= reciprocal;
                ++unit;
            }
        }

        // Printed with one decimal more than asked and then cut, so the result
        // is truncated at the requested decimal (after rounding at the next).
        decimals = juce::jlimit (0, 30, decimals);
        char format[16];
        std::snprintf (format, sizeof (format), "%%.%df", decimals + 1);
        // Large enough for the longest case: 19 digits before the point, the point and 31
        // decimals.
        char buffer[64];
        std::snprintf (buffer, sizeof (buffer), format, x);

        juce::String number (buffer);
        // The extra decimal goes, and with decimals 0 the point as well. For 1.5 and one decimal,
        // "1.50" becomes "1.5"; for 1.96 and none, "2.0" becomes "2".
        number = number.dropLastCharacters (decimals == 0 ? 2 : 1); // no bare "." without decimals

        auto text = number + units[unit];
        if (value < 0)
            text = "-" + text;
        // Relies on each unit text starting with a space: "2.0 kB" becomes "2 kB", while "2.05 kB"
        // has no ".0 " and stays. It must run before trimEnd(), which removes the lone space of
        // unit 0.
        if (trimZeroDecimal)
            text = text.replace (".0 ", " ");

        return text.trimEnd();
    }

    //==========================================================================
    struct VersionNumbers
    {
        std::array<std::uint64_t, 4> value {};  // saturated, for ordering
        std::array<std::uint8_t, 4> lowByte {}; // for the packed form
    };

    // Reads the text as "n.n.n.n" with any single separator. A part that is no
    // number ends reading, so it and all later parts stay 0.
    VersionNumbers readVersion (const std::string& text)
    {
        VersionNumbers numbers;
        std::size_t pos = 0;

        for (std::size_t part = 0; part < 4; ++part)
        {
            // White space is skipped only before a number. "1. 2" reads as 1, 2, but in "1 . 2"
            // the space is taken as the separator and the point then ends reading, which leaves 1,
            // 0, 0, 0.
            while (pos < text.size() && isAsciiSpace (text[pos]))
                ++pos;

            if (pos >= text.size() || ! isAsciiDigit (text[pos]))
                break;

            std::uint64_t value = 0;
            std::uint8_t low = 0;
            for (; pos < text.size() && isAsciiDigit (text[pos]); ++pos)
            {
                const auto digit = (std::uint64_t) (text[pos] - '0');
                // The test comes before the multiplication, so value cannot wrap. Once at the
                // maximum it fails the test for every further digit and stays there.
                value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                            ? std::numeric_limits<std::uint64_t>::max()
                            : value * 10 + digit;
                // Wraps modulo 256 on its own, since the saturated value would give the wrong low
                // byte. For "300" it goes 3, 30, 44.
                low = (std::uint8_t) (low * 10 + digit);
            }

            numbers.value[part] = value;
            numbers.lowByte[part] = low;

            if (pos >= text.size())
                break;

            ++pos; // the separator, whatever it is
        }

        return numbers;
    }

    //==========================================================================
    enum class Occurrence
    {
        first,
        last
    };

    // For ignoreCase it calls itself once with folded copies and the flag off, so the recursion is
    // one level deep.
    std::size_t findPattern (const std::string& text, const std::string& pattern, Occurrence occurrence, bool ignoreCase)
    {
        if (ignoreCase)
            return findPattern (toLowerAscii (text), toLowerAscii (pattern), occurrence, false);

        return occurrence == Occurrence::first ? text.find (pattern) : text.rfind (pattern);
    }

    // With "a/b/c" and "/", the first occurrence gives "a", the last "a/b", and the last with the
    // pattern included "a/b/".
    std::string upTo (const std::string& text, const std::string& pattern, Occurrence occurrence,
        bool includePattern, bool ignoreCase)
    {
        // An empty pattern counts as not found. A search for it would succeed at one end of the
        // text and could cut everything away.
        const auto p = pattern.empty() ? std::string::npos : findPattern (text, pattern, occurrence, ignoreCase);
        if (p == std::string::npos)
            return text;

        return text.substr (0, includePattern ? p + pattern.size() : p);
    }

    // The counterpart of upTo(): "a/b/c" and "/" give "b/c" from the first occurrence, "c" from
    // the last, and "/c" from the last with the pattern included.
    std::string from (const std::string& text, const std::string& pattern, Occurrence occurrence,
        bool includePattern, bool ignoreCase)
    {
        const auto p = pattern.empty() ? std::string::npos : findPattern (text, pattern, occurrence, ignoreCase);
        if (p == std::string::npos)
            return text;

        return text.substr (includePattern ? p : p + pattern.size());
    }
} // namespace

//==============================================================================
std::string base64Encode (const std::string& bytes)
{
    std::string text;
    text.reserve ((bytes.size() + 2) / 3 * 4);

    std::uint32_t bits = 0;
    int numBits = 0;

    for (const auto byte : bytes)
    {
        // Older bits move out at the top of the unsigned accumulator, which does no harm: only the
        // lowest numBits bits are still to be written. The cast keeps a negative char from setting
        // higher bits.
        bits = (bits << 8) | (std::uint8_t) byte;
        numBits += 8;

        while (numBits >= 6)
        {
            numBits -= 6;
            text += base64Alphabet[(bits >> numBits) & 0x3fu];
        }
    }

    // Two or four bits are left when the size is no multiple of 3. They are filled up with zero
    // bits on the right: two bytes "Ma" give "TW", then the last four bits give "E", and padding
    // makes it "TWE=".
    if (numBits > 0)
        text += base64Alphabet[(bits << (6 - numBits)) & 0x3fu];

    while (text.size() % 4 != 0)
        text += '=';

    return text;
}

std::optional<std::string> tryBase64Decode (const std::string& text)
{
    std::string bytes;
    // The 2 covers an unpadded tail, where up to three symbols beyond the last full group hold up
    // to two bytes.
    bytes.reserve (text.size() / 4 * 3 + 2);

    std::uint32_t bits = 0;
    int numBits = 0;
    std::size_t numSymbols = 0, numPadding = 0;

    for (const auto c : text)
    {
        if (isAsciiSpace (c))
            continue;

        if (c == '=')
        {
            ++numPadding;
            continue;
        }

        const auto value = base64Values[(std::uint8_t) c];
        // Padding may only be followed by white space or more padding, so a symbol after it is
        // malformed even when it is in the alphabet.
        if (value < 0 || numPadding > 0)
            return std::nullopt;

        ++numSymbols;
        bits = (bits << 6) | (std::uint32_t) value;
        numBits += 6;

        // One test is enough, as at most six bits wait before a symbol is added. Bits left at the
        // end are dropped unchecked, so "TWE" and "TWF" both give "Ma".
        if (numBits >= 8)
        {
            numBits -= 8;
            bytes += (char) ((bits >> numBits) & 0xffu);
        }
    }

    // One symbol alone carries only six bits: part of the data is missing.
    if (numSymbols % 4 == 1)
        return std::nullopt;

    // Padding may be absent, but if present it must complete the last group: "TWE=" has 3 + 1 and
    // passes, "TQ=" has 2 + 1 and fails.
    if (numPadding > 0 && (numPadding > 2 || (numSymbols + numPadding) % 4 != 0))
        return std::nullopt;

    return bytes;
}

std::string base64Decode (const std::string& text)
{
    return tryBase64Decode (text).value_or (std::string());
}

//==============================================================================
juce::String formatByteSize (std::int64_t value, std::int64_t base, int decimals, bool trimZeroDecimal)
{
    static const char* const units[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };
    return formatWithUnits (value, base, decimals, trimZeroDecimal, units);
}

juce::String formatShortNumber (std::int64_t value, std::int64_t base, int decimals, bool trimZeroDecimal)
{
    static const char* const units[] = { " ", " k", " m" };
    return formatWithUnits (value, base, decimals, trimZeroDecimal, units);
}

//==============================================================================
int compareVersions (const std::string& a, const std::string& b)
{
    // Part by part rather than by subtracting packed values, which would wrap
    // parts of 256 and more and misorder first parts of 128 and more.
    const auto va = readVersion (a).value;
    const auto vb = readVersion (b).value;

    // The first differing part decides: "3.9" against "3.10" compares 9 with 10 and gives 1, as b
    // is newer.
    for (std::size_t i = 0; i < va.size(); ++i)
        if (va[i] != vb[i])
            return vb[i] > va[i] ? 1 : -1;

    return 0;
}

std::uint32_t versionToInt (const std::string& version)
{
    // "3.1.11" gives 0x03010b00. Because parts wrap at 256, the packed value does not order
    // versions; compareVersions() does that.
    const auto low = readVersion (version).lowByte;
    return ((std::uint32_t) low[0] << 24) | ((std::uint32_t) low[1] << 16)
           | ((std::uint32_t) low[2] << 8) | (std::uint32_t) low[3];
}

//==============================================================================
std::string upToFirstOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase)
{
    return upTo (text, pattern, Occurrence::first, includePattern, ignoreCase);
}

std::string upToLastOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase)
{
    return upTo (text, pattern, Occurrence::last, includePattern, ignoreCase);
}

std::string fromFirstOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase)
{
    return from (text, pattern, Occurrence::first, includePattern, ignoreCase);
}

std::string fromLastOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase)
{
    return from (text, pattern, Occurrence::last, includePattern, ignoreCase);
}

} // namespace Quelm
