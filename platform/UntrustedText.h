#pragma once

#include <juce_core/juce_core.h>

#include "platform/FolderHandle.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace Quelm
{

/** Bytes from outside the program (server replies and headers, cache and
    settings files, packages) on their way to text, JSON and numbers.

    JUCE makes a juce::String of any bytes and checks them only in debug
    builds; a string that holds a lead byte without its continuation bytes
    then reads past its end. JUCE's JSON parser overflows on integers beyond
    64 bits and on long exponents, and recurses once per nesting level. Every
    edge where outside bytes become text or numbers goes through here and
    treats what fails as a malformed reply or file.
*/
class UntrustedText
{
public:
    /** True for complete UTF-8 without a zero byte, as RFC 3629 defines it:
        no overlong form, no surrogate, nothing beyond U+10FFFF. */
    static bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

    /** The length of the one character that the bytes begin with when it is
        such UTF-8 and not a zero byte; 0 otherwise. */
    static size_t utf8CharacterLength (const void* data, size_t numBytes) noexcept;

    /** The same for the bytes of a string that was made elsewhere. */
    static bool isValidUtf8 (const juce::String& text) noexcept;

    /** The bytes as text; nothing when they are not valid UTF-8. */
    static std::optional<juce::String> fromUtf8 (const void* data, size_t numBytes);
    static std::optional<juce::String> fromUtf8 (const juce::MemoryBlock& bytes);
    static std::optional<juce::String> fromUtf8 (std::string_view bytes);

    /** Bytes that may not be UTF-8 (a file's name) as text to name them by:
        each valid character as it is, every other byte as "\xNN", as
        quotedForLog writes control characters. */
    static juce::String escapedBytes (std::string_view bytes);

    /** A whole file as text, without a leading byte-order mark; a missing file
        gives empty text, as juce::File::loadFileAsString does. Nothing when
        the file cannot be read or is not valid UTF-8. */
    static std::optional<juce::String> readFile (const juce::File& file);

    /** The same for the file at a name in an open folder: only a plain file,
        never through a link and never waiting on a pipe or a device (see
        RegularFile), at most maxBytes of it. A missing file gives empty text;
        nothing, with why, for anything else that cannot be taken in. */
    static std::optional<juce::String> readFileIn (const platform::FolderHandle& folder, const juce::String& name,
        juce::String* whyNot = nullptr, size_t maxBytes = 64 << 20);

    /** What parsed JSON may become: JUCE makes a var of every value, some
        eighty bytes each, so a reply of a few megabytes of "[{},{}" would
        take gigabytes. Each member name becomes a juce::Identifier, kept in
        one sorted array for the whole process (every new name moves all that
        sort after it), and an object searches its members one by one before
        it adds one: names cost the square of their number. All is checked
        before anything is parsed. */
    struct JsonBounds
    {
        size_t maxBytes;  // of the text
        size_t maxValues; // arrays, objects, names of members, strings, numbers and words
        size_t maxNames;  // distinct member names in the whole text, and members of any one object
    };

    /** For text whose use gives no smaller bound (files of the program's own). */
    static constexpr JsonBounds defaultJsonBounds { 64 << 20, 4 << 20, 20000 };

    /** juce::JSON::parse for text from outside. An integer that does not fit
        64 bits is read as a floating-point number, as JavaScript reads it, and
        an exponent of five digits or more as one beyond any double's range,
        where JUCE's parser would overflow. Refused: nesting deeper than
        maxJsonDepth (JUCE's parser recurses once a level), more member names
        than the bounds allow, a minus sign
        without its number (JUCE takes whatever follows for a digit), text
        that is not valid UTF-8, and text past its bounds. */
    static juce::Result parseJson (const juce::String& text, juce::var& result, const JsonBounds& bounds);
    static juce::Result parseJson (const juce::String& text, juce::var& result);

    /** The same, giving a void value for refused or malformed text. */
    static juce::var parseJson (const juce::String& text, const JsonBounds& bounds);
    static juce::var parseJson (const juce::String& text);

    /** Only the checks of parseJson that come before the tree, for text
        read apart from it (see JsonScanner). */
    static juce::Result checkJson (std::string_view text, const JsonBounds& bounds);

    static constexpr int maxJsonDepth = 256;

    /** A whole number from a parsed value, when it lies within [min, max]: an
        integer, a floating-point number without a fraction, or a text of
        decimal digits with an optional leading "-". Nothing for anything
        else, so no caller ever casts an out-of-range double or uses a
        wrapped value. */
    static std::optional<juce::int64> toWholeNumber (const juce::var& value, juce::int64 min, juce::int64 max);

private:
    UntrustedText() = delete;
};

} // namespace Quelm
