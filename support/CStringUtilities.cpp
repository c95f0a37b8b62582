/*
 * Implements helpers for plain C strings that accept null pointers. Splitting and duplicating
 * allocate with malloc or calloc, so their results must be released with free; functions that
 * change text work in the caller's buffer, and the searches return pointers into the caller's
 * text. Case handling goes through two ASCII-only mappings, and both case-insensitive searches
 * rest on one prefix comparison. No state is kept between calls.
 */
#include "support/CStringUtilities.h"

#include <cstdlib>
#include <cstring>

namespace Quelm
{

namespace
{
    // Independent of the locale: bytes from 0x80 up pass through unchanged, so UTF-8 sequences
    // stay intact.
    char lowerAscii (char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
    }

    char upperAscii (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') ? (char) (c - 'a' + 'A') : c;
    }

    // Tests for pattern as a prefix of text. Text that ends first is a mismatch, and an empty
    // pattern matches everywhere.
    bool matchesNoCaseAt (const char* text, const char* pattern) noexcept
    {
        for (; *pattern != 0; ++text, ++pattern)
            if (*text == 0 || lowerAscii (*text) != lowerAscii (*pattern))
                return false;
        return true;
    }

    char* duplicateRange (const char* start, std::size_t length)
    {
        auto* copy = static_cast<char*> (std::malloc (length + 1));
        if (copy != nullptr)
        {
            std::memcpy (copy, start, length);
            copy[length] = 0;
        }
        return copy;
    }

    // Stops at the first non-digit, so "12ab" gives 12 and "-5" gives 0. Unsigned arithmetic makes
    // overflow wrap: "4294967296" as 32 bits gives 0.
    template <typename Unsigned>
    Unsigned parseDecimal (const char* text) noexcept
    {
        if (text == nullptr || (unsigned char) *text >= 0x80)
            return 0;

        Unsigned value = 0;
        for (; *text >= '0' && *text <= '9'; ++text)
            value = (Unsigned) (value * 10u + (Unsigned) (*text - '0'));
        return value;
    }
} // namespace

//==============================================================================
char** splitString (char separator, const char* text)
{
    if (text == nullptr)
        return nullptr;

    // strchr finds the terminator when asked for 0, so a zero separator has to be tested
    // separately. Empty text also lands here and gives one empty string.
    if (std::strchr (text, separator) == nullptr || separator == 0)
    {
        auto** array = static_cast<char**> (std::calloc (2, sizeof (char*)));
        if (array != nullptr && (array[0] = duplicateString (text)) == nullptr)
        {
            std::free (array);
            return nullptr;
        }
        return array;
    }

    // The first pass only counts, so that the array can be allocated once. "a,,b" counts 2 pieces
    // and "," counts 0, which gives an array holding just the null end marker.
    std::size_t numPieces = 0;
    for (const char* p = text; *p != 0;)
    {
        const char* end = std::strchr (p, separator);
        if (end == nullptr)
            end = p + std::strlen (p);
        if (end > p)
            ++numPieces;
        p = *end != 0 ? end + 1 : end;
    }

    // calloc zeroes the extra last slot, which ends the array, and also the slots not yet filled.
    auto** array = static_cast<char**> (std::calloc (numPieces + 1, sizeof (char*)));
    if (array == nullptr)
        return nullptr;

    std::size_t index = 0;
    // Must step exactly like the counting pass, or index would run past the allocated slots.
    for (const char* p = text; *p != 0;)
    {
        const char* end = std::strchr (p, separator);
        if (end == nullptr)
            end = p + std::strlen (p);

        if (end > p)
        {
            if ((array[index++] = duplicateRange (p, (std::size_t) (end - p))) == nullptr)
            {
                // The failed slot holds null, so freeing stops there after releasing the earlier
                // pieces.
                freeStringArray (array);
                return nullptr;
            }
        }

        p = *end != 0 ? end + 1 : end;
    }

    return array;
}

char* duplicateString (const char* text)
{
    return text != nullptr ? duplicateRange (text, std::strlen (text)) : nullptr;
}

void freeStringArray (char** array)
{
    if (array == nullptr)
        return;

    for (auto** entry = array; *entry != nullptr; ++entry)
        std::free (*entry);

    std::free (array);
}

std::uint32_t hashStringNoCase (const char* text)
{
    std::uint32_t hash = 5381;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, so the hash
    // doesn't depend on whether char is signed.
    if (text != nullptr)
        for (; *text != 0; ++text)
            hash = hash * 33u + (unsigned char) lowerAscii (*text);
    return hash;
}

char* copyString (char* destination, const char* source)
{
    if (destination != nullptr && source != nullptr)
        std::strcpy (destination, source);
    return destination;
}

char* copyStringBounded (char* destination, const char* source, std::size_t size)
{
    if (destination == nullptr || size == 0)
        return destination;

    std::memset (destination, 0, size);
    // At most size - 1 bytes are copied, so the last zero survives: "abcdef" with size 4 gives
    // "abc". Null source leaves the buffer all zeros.
    if (source != nullptr)
        std::memcpy (destination, source, stringLengthBounded (source, size - 1));
    return destination;
}

std::size_t stringLengthBounded (const char* text, std::size_t limit)
{
    if (text == nullptr)
        return 0;

    std::size_t length = 0;
    // The limit is tested first, so text need not be terminated within the first limit bytes.
    while (length < limit && text[length] != 0)
        ++length;
    return length;
}

char* toForwardSlashes (char* text)
{
    return replaceChar (text, '\\', '/');
}

char* replaceCharsWithUnderscore (char* text, const char* characters)
{
    if (text != nullptr && characters != nullptr)
        for (auto* p = text; *p != 0; ++p)
            if (std::strchr (characters, *p) != nullptr)
                *p = '_';
    return text;
}

char* replaceChar (char* text, char from, char to)
{
    // Zero as `from` is excluded; a zero `to` cuts the text at the first match.
    if (text != nullptr && from != 0)
        for (auto* p = text; *p != 0; ++p)
            if (*p == from)
                *p = to;
    return text;
}

char* toUpperCase (char* text)
{
    if (text != nullptr)
        for (auto* p = text; *p != 0; ++p)
            *p = upperAscii (*p);
    return text;
}

char* toLowerCase (char* text)
{
    if (text != nullptr)
        for (auto* p = text; *p != 0; ++p)
            *p = lowerAscii (*p);
    return text;
}

char* getBaseName (char* destination, std::size_t destinationSize, const char* path)
{
    if (destination == nullptr || path == nullptr || destinationSize == 0)
        return destination;

    const char* name = std::strrchr (path, '\\');
    if (name == nullptr)
        name = std::strrchr (path, '/');
    name = name != nullptr ? name + 1 : path;

    // The name is cut to fit before the extension is looked for, in the copy so that path stays
    // untouched. "/tmp/a.tar.gz" gives "a.tar"; "archive.zip" with 6 bytes gives "archi".
    copyStringBounded (destination, name, destinationSize);

    if (auto* dot = std::strrchr (destination, '.'))
        *dot = 0;

    return destination;
}

const char* findNthChar (const char* text, char c, int count)
{
    if (text == nullptr || count < 1)
        return nullptr;

    for (; *text != 0; ++text)
        if (*text == c && --count == 0)
            return text;

    return nullptr;
}

const char* readField (char* destination, std::size_t destinationSize, const char* text,
    char delimiter, char from, char to)
{
    if (destination == nullptr || text == nullptr || destinationSize == 0)
        return text;

    std::size_t written = 0;
    // Characters that don't fit are still consumed, so the returned position is right even for a
    // truncated field. With ';' as delimiter and '_' turned into ' ', "ab_c;d" writes "ab c" and
    // returns "d".
    for (; *text != 0 && *text != delimiter; ++text)
        if (written + 1 < destinationSize)
            destination[written++] = (*text == from) ? to : *text;

    destination[written] = 0;
    // With a zero delimiter the loop ends on the terminator, which must not be stepped over.
    return *text == delimiter && delimiter != 0 ? text + 1 : text;
}

const char* containsNoCase (const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;

    for (const char* p = text;; ++p)
    {
        // Tested before the end check, so an empty pattern is found even in empty text.
        if (matchesNoCaseAt (p, pattern))
            return p;
        if (*p == 0)
            return nullptr;
    }
}

const char* containsNoCaseLast (const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;

    // An empty pattern would match at the terminator, and the search below would then continue
    // beyond it.
    if (*pattern == 0)
        return text + std::strlen (text);

    const char* last = nullptr;
    // Resumes one character after each match, so overlapping ones count: "aa" in "aaa" is last
    // found at index 1.
    for (auto* found = containsNoCase (text, pattern); found != nullptr; found = containsNoCase (found + 1, pattern))
        last = found;
    return last;
}

std::uint32_t parseUInt (const char* text)
{
    return parseDecimal<std::uint32_t> (text);
}

std::int64_t parseUInt64 (const char* text)
{
    // Parsed as unsigned so that overflow is well defined; values above the signed maximum come
    // out negative.
    return (std::int64_t) parseDecimal<std::uint64_t> (text);
}

std::uint32_t parseHex (const char* text)
{
    std::uint32_t value = 0;
    if (text != nullptr)
        for (; *text != 0; ++text)
        {
            const auto c = upperAscii (*text);
            // Skipped characters don't shift the value, so "12-34" reads as 0x1234. Beyond eight
            // digits only the last eight remain.
            if (c >= '0' && c <= '9')
                value = value * 16u + (std::uint32_t) (c - '0');
            else if (c >= 'A' && c <= 'F')
                value = value * 16u + (std::uint32_t) (c - 'A' + 10);
        }
    return value;
}

} // namespace Quelm
