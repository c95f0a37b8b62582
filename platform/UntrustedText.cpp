#include "platform/UntrustedText.h"

#include "platform/RegularFile.h"
#include "platform/Utf8Rule.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace Quelm
{

namespace
{
    bool isDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    bool isJsonSpace (char c) noexcept
    {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    bool isWordCharacter (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }

    /** The digits without their leading zeros. */
    std::string_view significantDigits (std::string_view digits) noexcept
    {
        const auto first = digits.find_first_not_of ('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr (first);
    }

    bool fitsInt64 (std::string_view significant) noexcept
    {
        constexpr std::string_view largest ("9223372036854775807");
        return significant.size() < largest.size()
               || (significant.size() == largest.size() && significant <= largest);
    }

    // JUCE reads an exponent into an int; four digits already lie beyond any
    // double, so longer ones are cut to this without changing what they mean.
    constexpr int largestExponentDigits = 4;
    constexpr int clampedExponent = 9999;

    struct Replacement
    {
        size_t start, end;
        std::string text;
    };

    /** From the first digit of a number to just past it. Adds a replacement
        when JUCE's parser would overflow on the number. */
    size_t scanNumber (std::string_view text, size_t i, std::vector<Replacement>& replacements)
    {
        const auto start = i;

        while (i < text.size() && isDigit (text[i]))
            ++i;

        const auto integer = significantDigits (text.substr (start, i - start));
        std::string_view fraction;

        if (i < text.size() && text[i] == '.')
        {
            const auto fractionStart = ++i;

            while (i < text.size() && isDigit (text[i]))
                ++i;

            fraction = text.substr (fractionStart, i - fractionStart);
        }

        bool negativeExponent = false;
        std::string_view exponent;
        size_t exponentStart = i;

        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            auto j = i + 1;

            if (j < text.size() && (text[j] == '+' || text[j] == '-'))
                negativeExponent = text[j++] == '-';

            exponentStart = j;

            while (j < text.size() && isDigit (text[j]))
                ++j;

            if (j > exponentStart)
            {
                exponent = text.substr (exponentStart, j - exponentStart);
                i = j;
            }
        }

        const auto exponentDigits = significantDigits (exponent);
        const bool exponentTooLong = exponentDigits.size() > (size_t) largestExponentDigits;

        if (! fitsInt64 (integer))
        {
            // 0.<digits>e<exponent + number of digits>: the same value, which
            // JUCE reads as a double without summing the digits into an int64.
            auto value = exponentTooLong ? (juce::int64) clampedExponent
                                         : (juce::int64) std::atoi (std::string (exponentDigits).c_str());
            value = (negativeExponent ? -value : value) + (juce::int64) integer.size();
            value = juce::jlimit ((juce::int64) -clampedExponent, (juce::int64) clampedExponent, value);

            std::string replacement ("0.");
            replacement.append (integer).append (fraction).append ("e").append (std::to_string (value));
            replacements.push_back ({ start, i, std::move (replacement) });
        }
        else if (exponentTooLong)
        {
            replacements.push_back ({ exponentStart, i, std::to_string (clampedExponent) });
        }

        return i;
    }

    /** Which strings JUCE's parser makes member names of, counted against
        the bounds: a name opens an object or follows a comma in one. The
        distinct names are told apart by their bytes as written, so two
        spellings of one name count twice, never fewer than JUCE interns.
        Their hash is keyed anew each run, so that no reply can be made of
        names that all fall together. */
    class MemberNames
    {
    public:
        explicit MemberNames (const UntrustedText::JsonBounds& b)
            : bounds (b), counted (b.maxNames < b.maxValues)
        {
            containers.reserve (UntrustedText::maxJsonDepth);

            if (counted)
                distinct.reserve (std::min (b.maxNames, (size_t) 1 << 16) + 1);
        }

        bool open (bool object)
        {
            if (containers.size() >= (size_t) UntrustedText::maxJsonDepth)
                return false;

            containers.push_back ({ object, 0 });
            nameNext = object;
            return true;
        }

        void close() noexcept
        {
            if (! containers.empty())
                containers.pop_back();

            nameNext = false;
        }

        void afterComma() noexcept { nameNext = ! containers.empty() && containers.back().object; }
        void afterValue() noexcept { nameNext = false; }
        bool expectsName() const noexcept { return nameNext; }

        juce::Result add (std::string_view name)
        {
            nameNext = false;

            if (! counted)
                return juce::Result::ok();

            if (++containers.back().members > bounds.maxNames)
                return juce::Result::fail ("an object in the JSON text holds more than "
                                           + juce::String ((juce::int64) bounds.maxNames) + " members");

            if (distinct.insert (name).second && distinct.size() > bounds.maxNames)
                return juce::Result::fail ("the JSON text holds more than " + juce::String ((juce::int64) bounds.maxNames)
                                           + " distinct member names");

            return juce::Result::ok();
        }

    private:
        struct KeyedHash
        {
            size_t operator() (std::string_view bytes) const noexcept
            {
                auto h = (juce::uint64) key;

                for (const auto byte : bytes)
                    h = (h ^ (unsigned char) byte) * 0x100000001b3ull;

                return (size_t) (h ^ (h >> 29));
            }

            static inline const juce::uint64 key = []
            {
                std::random_device device;
                return ((juce::uint64) device() << 32 ^ device()) | 1;
            }();
        };

        struct Container
        {
            bool object;
            size_t members;
        };

        const UntrustedText::JsonBounds& bounds;
        const bool counted; // no text holds more names than values
        std::vector<Container> containers;
        std::unordered_set<std::string_view, KeyedHash> distinct;
        bool nameNext = false;
    };

    /** Finds what JUCE's parser must not see. Strings end where JUCE ends
        them (at the same quote, a backslash escaping the next character), so
        every number it would read is found; a digit elsewhere outside a string
        only ever makes the text malformed to JUCE as well. */
    juce::Result scanJson (std::string_view text, const UntrustedText::JsonBounds& bounds,
        std::vector<Replacement>& replacements)
    {
        if (text.size() > bounds.maxBytes)
            return juce::Result::fail ("the JSON text is more than " + juce::String ((juce::int64) bounds.maxBytes) + " bytes");

        // Every value and member name JUCE would make begins with one of
        // these: a bracket, a quote, a digit, or a letter after no other.
        size_t i = 0, values = 0;
        MemberNames names (bounds);
        const auto countValue = [&values, &bounds]
        {
            return ++values <= bounds.maxValues;
        };
        const auto tooMany = [&bounds]
        {
            return juce::Result::fail ("the JSON text holds more than " + juce::String ((juce::int64) bounds.maxValues) + " values");
        };

        while (i < text.size())
        {
            const auto c = text[i];

            if (c == ',')
                names.afterComma();

            if (isJsonSpace (c) || c == ',' || c == ':')
            {
                ++i;
                continue;
            }

            if (c == '"' || c == '\'')
            {
                if (! countValue())
                    return tooMany();

                const auto start = ++i;

                for (; i < text.size() && text[i] != c; ++i)
                    if (text[i] == '\\')
                        ++i;

                if (c == '"' && names.expectsName())
                    if (auto refused = names.add (text.substr (start, std::min (i, text.size()) - start)); refused.failed())
                        return refused;

                ++i;
                continue;
            }

            names.afterValue();

            if (c == '[' || c == '{')
            {
                if (! countValue())
                    return tooMany();

                if (! names.open (c == '{'))
                    return juce::Result::fail ("the JSON text is nested too deeply");
            }
            else if (c == ']' || c == '}')
            {
                names.close();
            }
            else if (c == '-')
            {
                // JUCE takes whatever follows a minus sign for its first digit.
                auto next = i + 1;

                while (next < text.size() && isJsonSpace (text[next]))
                    ++next;

                if (next >= text.size() || ! isDigit (text[next]))
                    return juce::Result::fail ("the JSON text holds a minus sign without a number");
            }
            else if (isDigit (c))
            {
                if (! countValue())
                    return tooMany();

                i = scanNumber (text, i, replacements);
                continue;
            }
            else if (isWordCharacter (c) && (i == 0 || ! isWordCharacter (text[i - 1])))
            {
                if (! countValue())
                    return tooMany();
            }

            ++i;
        }

        return juce::Result::ok();
    }

    std::optional<juce::int64> parseWholeNumberText (const juce::String& text)
    {
        const auto trimmed = text.trim().toStdString();
        std::string_view digits (trimmed);
        const bool negative = ! digits.empty() && digits.front() == '-';

        if (negative)
            digits.remove_prefix (1);

        if (digits.empty() || digits.find_first_not_of ("0123456789") != std::string_view::npos)
            return std::nullopt;

        juce::uint64 magnitude = 0;

        for (const auto c : digits)
        {
            const auto digit = (juce::uint64) (c - '0');

            if (magnitude > ((juce::uint64) std::numeric_limits<juce::int64>::max() + 1 - digit) / 10)
                return std::nullopt;

            magnitude = magnitude * 10 + digit;
        }

        if (! negative && magnitude > (juce::uint64) std::numeric_limits<juce::int64>::max())
            return std::nullopt;

        return negative ? (juce::int64) (0 - magnitude) : (juce::int64) magnitude;
    }

    /** Where the first byte that is not UTF-8 stands, as "line L, column C",
        counting characters as a text editor does. */
    juce::String whereUtf8Ends (std::string_view bytes)
    {
        size_t at = 0;
        int line = 1, column = 1;

        while (at < bytes.size())
        {
            const auto lead = (unsigned char) bytes[at];
            const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                                                : (lead >> 4) == 0xE   ? 3
                                                : (lead >> 3) == 0x1E  ? 4
                                                                       : 0;

            if (length == 0 || at + length > bytes.size() || ! UntrustedText::isValidUtf8 (bytes.data() + at, length))
                break;

            column = lead == '\n' ? 1 : column + 1;
            line += lead == '\n' ? 1 : 0;
            at += length;
        }

        return "line " + juce::String (line) + ", column " + juce::String (column);
    }
} // namespace

//==============================================================================
size_t UntrustedText::utf8CharacterLength (const void* data, size_t numBytes) noexcept
{
    return Utf8Rule::characterLength (data, numBytes);
}

bool UntrustedText::isValidUtf8 (const void* data, size_t numBytes) noexcept
{
    if (numBytes == 0)
        return true;

    if (data == nullptr || numBytes > (size_t) INT_MAX)
        return false;

    return Utf8Rule::isValid (data, numBytes);
}

bool UntrustedText::isValidUtf8 (const juce::String& text) noexcept
{
    // The raw bytes, counted up to the terminating zero without decoding any.
    const auto* bytes = text.toRawUTF8();
    return isValidUtf8 (bytes, std::strlen (bytes));
}

std::optional<juce::String> UntrustedText::fromUtf8 (const void* data, size_t numBytes)
{
    if (! isValidUtf8 (data, numBytes))
        return std::nullopt;

    if (numBytes == 0)
        return juce::String();

    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes);
}

std::optional<juce::String> UntrustedText::fromUtf8 (const juce::MemoryBlock& bytes)
{
    return fromUtf8 (bytes.getData(), bytes.getSize());
}

std::optional<juce::String> UntrustedText::fromUtf8 (std::string_view bytes)
{
    return fromUtf8 (bytes.data(), bytes.size());
}

juce::String UntrustedText::escapedBytes (std::string_view bytes)
{
    return Utf8Rule::escapedBytes (bytes);
}

std::optional<juce::String> UntrustedText::readFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::String();

    // Read to the end of what was opened. Not by loadFileAsData, which fails
    // where the size that the file system states is not what can be read
    // (files below /proc), nor by readIntoMemoryBlock, which stops at the
    // size now at the path: a shorter file renamed over it since (a save of
    // another process) cut the text short.
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return std::nullopt;

    juce::MemoryBlock bytes;
    std::vector<char> buffer (1 << 16);

    for (int read; (read = in.read (buffer.data(), (int) buffer.size())) > 0;)
        bytes.append (buffer.data(), (size_t) read);

    if (in.getStatus().failed())
        return std::nullopt;

    std::string_view view (static_cast<const char*> (bytes.getData()), bytes.getSize());

    if (view.substr (0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix (3);

    return fromUtf8 (view);
}

std::optional<juce::String> UntrustedText::readFileIn (const platform::FolderHandle& folder, const juce::String& name,
    juce::String* whyNot, size_t maxBytes)
{
    const auto fail = [whyNot] (const juce::String& why) -> std::optional<juce::String>
    {
        if (whyNot != nullptr)
            *whyNot = why;

        return std::nullopt;
    };

    if (! folder.isValid())
        return fail ("its folder could not be opened");

    if (! platform::FolderHandle::isPlainName (name))
        return fail ("it is not a plain name");

    const auto file = platform::RegularFile::openIn (folder.get(), name.toRawUTF8());

    if (! file.isValid() && errno == ENOENT)
        return juce::String();

    if (! file.isValid())
        return fail (errno == EINVAL || errno == ELOOP ? juce::String ("it is not a plain file")
                                                       : juce::String (std::strerror (errno)));

    const auto bytes = platform::RegularFile::readAll (file.get(), maxBytes);

    if (! bytes.has_value())
        return fail (errno == EFBIG ? juce::String ("it is too large") : juce::String (std::strerror (errno)));

    std::string_view view (*bytes);

    if (view.substr (0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix (3);

    if (auto text = fromUtf8 (view))
        return text;

    return fail ("it is not UTF-8 text (" + whereUtf8Ends (view) + ")");
}

//==============================================================================
namespace
{
    juce::Result checkJsonBytes (std::string_view bytes, const UntrustedText::JsonBounds& bounds)
    {
        if (bytes.size() > bounds.maxBytes)
            return juce::Result::fail ("the JSON text is more than " + juce::String ((juce::int64) bounds.maxBytes) + " bytes");

        if (! UntrustedText::isValidUtf8 (bytes.data(), bytes.size()))
            return juce::Result::fail ("the JSON text is not valid UTF-8");

        return juce::Result::ok();
    }
} // namespace

juce::Result UntrustedText::checkJson (std::string_view text, const JsonBounds& bounds)
{
    if (auto bytes = checkJsonBytes (text, bounds); bytes.failed())
        return bytes;

    std::vector<Replacement> replacements;
    return scanJson (text, bounds, replacements);
}

juce::Result UntrustedText::parseJson (const juce::String& text, juce::var& result)
{
    return parseJson (text, result, defaultJsonBounds);
}

juce::Result UntrustedText::parseJson (const juce::String& text, juce::var& result, const JsonBounds& bounds)
{
    result = juce::var();

    // The raw bytes, counted up to the terminating zero without decoding any.
    const std::string_view bytes (text.toRawUTF8());

    if (auto check = checkJsonBytes (bytes, bounds); check.failed())
        return check;

    std::vector<Replacement> replacements;

    if (auto scan = scanJson (bytes, bounds, replacements); scan.failed())
        return scan;

    if (replacements.empty())
        return juce::JSON::parse (text, result);

    std::string rewritten;
    rewritten.reserve (bytes.size() + 16 * replacements.size());
    size_t copied = 0;

    for (const auto& replacement : replacements)
    {
        rewritten.append (bytes.substr (copied, replacement.start - copied)).append (replacement.text);
        copied = replacement.end;
    }

    rewritten.append (bytes.substr (copied));

    // Only ASCII digits were exchanged for ASCII, so the text is still UTF-8.
    return juce::JSON::parse (juce::String::fromUTF8 (rewritten.data(), (int) rewritten.size()), result);
}

juce::var UntrustedText::parseJson (const juce::String& text)
{
    return parseJson (text, defaultJsonBounds);
}

juce::var UntrustedText::parseJson (const juce::String& text, const JsonBounds& bounds)
{
    juce::var result;

    if (parseJson (text, result, bounds).failed())
        return {};

    return result;
}

std::optional<juce::int64> UntrustedText::toWholeNumber (const juce::var& value, juce::int64 min, juce::int64 max)
{
    std::optional<juce::int64> number;

    if (value.isInt() || value.isInt64())
    {
        number = (juce::int64) value;
    }
    else if (value.isDouble())
    {
        const auto d = (double) value;

        // 2^63 is the first double that no int64 holds; the cast is only
        // defined below it.
        constexpr double limit = 9223372036854775808.0;

        if (std::isfinite (d) && std::trunc (d) == d && d >= -limit && d < limit)
            number = (juce::int64) d;
    }
    else if (value.isString())
    {
        number = parseWholeNumberText (value.toString());
    }

    if (number.has_value() && *number >= min && *number <= max)
        return number;

    return std::nullopt;
}

} // namespace Quelm
