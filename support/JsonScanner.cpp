/*
 * Walks JSON text by index and never builds a tree of values. The helpers take a position and
 * return the one just past what they read, and the public methods chain these positions from
 * member to member. Splitting off a member decodes only the keys and steps over the values, while
 * the callback walk decodes both. No state is kept between calls.
 */
#include "support/JsonScanner.h"

namespace Quelm
{

namespace
{
    // Larger than any real index, so a result that may be this has to be checked before it is used
    // as a position.
    constexpr auto notFound = std::string_view::npos;

    bool isJsonSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    size_t skipSpace (std::string_view text, size_t i)
    {
        // Stops at the text's size when only blanks remain, so callers test the bound before they
        // look at a character.
        while (i < text.size() && isJsonSpace (text[i]))
            ++i;

        return i;
    }

    /** From an opening quote to just past the closing one. */
    size_t skipString (std::string_view text, size_t i)
    {
        for (++i; i < text.size(); ++i)
        {
            // The character after a backslash is passed over unseen, so an escaped quote does not
            // end the string: for "a\"b" starting at 0, the quote at 3 is skipped and 6 is
            // returned.
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }

        return notFound;
    }

    /** Just past the value that starts at i. */
    size_t skipValue (std::string_view text, size_t i)
    {
        if (i >= text.size())
            return notFound;

        if (text[i] == '"')
            return skipString (text, i);

        if (text[i] == '{' || text[i] == '[')
        {
            // Counts open braces and brackets together. For [{"a":1}] it goes 1, 2, 1, 0, and 9 is
            // returned.
            int depth = 0;

            while (i < text.size())
            {
                const auto c = text[i];

                if (c == '"')
                {
                    // Strings are stepped over whole, so a bracket inside one does not change the
                    // depth.
                    i = skipString (text, i);

                    if (i == notFound)
                        return notFound;

                    continue;
                }

                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return i + 1;

                ++i;
            }

            return notFound;
        }

        // A number, true, false or null.
        const auto start = i;

        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && ! isJsonSpace (text[i]))
            ++i;

        // Nothing between the colon and the next delimiter, as in {"a":}, is no value.
        return i > start ? i : notFound;
    }

    int hexValue (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The value means something only when true is returned; a bad digit leaves it half built.
    bool readHex4 (std::string_view text, size_t i, uint32_t& value)
    {
        if (i + 4 > text.size())
            return false;

        value = 0;

        for (size_t k = 0; k < 4; ++k)
        {
            const auto digit = hexValue (text[i + k]);

            if (digit < 0)
                return false;

            // Each digit moves the earlier ones up four bits: 00e9 gives 0, 0, 14 and then 14 * 16
            // + 9 = 233.
            value = value * 16 + (uint32_t) digit;
        }

        return true;
    }

    // Expects a whole code point up to 0x10ffff; readString() joins or refuses surrogates before
    // it calls this.
    void appendUtf8 (std::string& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            // 0xe9 becomes 0xc3 0xa9: the upper bits give 3, the lower six 0x29.
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }
} // namespace

// The end is set only on success, while the decoded text may hold a part of the string after a
// failure.
bool JsonScanner::readString (std::string_view text, size_t start, std::string& decoded, size_t& end)
{
    decoded.clear();

    if (start >= text.size() || text[start] != '"')
        return false;

    for (auto i = start + 1; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (c == '"')
        {
            end = i + 1;
            return true;
        }

        // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
        // text beyond ASCII would be refused as control characters.
        if ((unsigned char) c < 0x20)
            return false;

        if (c != '\\')
        {
            decoded += c;
            continue;
        }

        if (++i >= text.size())
            return false;

        switch (text[i])
        {
            case '"': decoded += '"'; break;
            case '\\': decoded += '\\'; break;
            case '/': decoded += '/'; break;
            case 'b': decoded += '\b'; break;
            case 'f': decoded += '\f'; break;
            case 'n': decoded += '\n'; break;
            case 'r': decoded += '\r'; break;
            case 't': decoded += '\t'; break;

            case 'u':
            {
                uint32_t unit = 0;

                if (! readHex4 (text, i + 1, unit))
                    return false;

                // Leaves i on the last hex digit, since the loop itself steps past it.
                i += 4;

                // A high surrogate needs its low half; a lone half is malformed.
                if (unit >= 0xdc00 && unit <= 0xdfff)
                    return false;

                if (unit >= 0xd800 && unit <= 0xdbff)
                {
                    uint32_t low = 0;

                    // The bounds are tested first, so the two characters are read only when they
                    // exist.
                    if (i + 2 >= text.size() || text[i + 1] != '\\' || text[i + 2] != 'u'
                        || ! readHex4 (text, i + 3, low) || low < 0xdc00 || low > 0xdfff)
                        return false;

                    // Passes the second escape's backslash, its "u" and four digits, again ending
                    // on the last digit.
                    i += 6;
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }

                appendUtf8 (decoded, unit);
                break;
            }

            default:
                return false;
        }
    }

    // The text ended before a closing quote.
    return false;
}

bool JsonScanner::extractTopLevelMember (const juce::String& json, std::string_view name,
    juce::String& remainder, std::string& member)
{
    // Set before anything is examined, so every failing return hands back the text unchanged.
    remainder = json;
    member.clear();

    const auto whole = json.toStdString();
    // Looks into the copy above, which must outlive it; all positions below are byte offsets into
    // that copy.
    const std::string_view text (whole);
    auto i = skipSpace (text, 0);

    if (i >= text.size() || text[i] != '{')
        return false;

    size_t previousEnd = i + 1; // just past "{" or the previous member's value
    std::string key;

    for (i = skipSpace (text, i + 1); i < text.size() && text[i] == '"';)
    {
        const auto keyStart = i;
        size_t keyEnd = 0;

        if (! readString (text, i, key, keyEnd))
            return false;

        i = skipSpace (text, keyEnd);

        if (i >= text.size() || text[i] != ':')
            return false;

        const auto valueStart = skipSpace (text, i + 1);
        const auto valueEnd = skipValue (text, valueStart);

        if (valueEnd == notFound)
            return false;

        i = skipSpace (text, valueEnd);
        const bool hasNext = i < text.size() && text[i] == ',';

        if (key == name)
        {
            // The member goes with the comma that joins it to a neighbour.
            const auto cutStart = hasNext ? keyStart : previousEnd;
            // In {"a":1,"b":2}, taking a cuts from 1 to 7 and leaves {"b":2}; taking b, which has
            // no comma after it, cuts from 6 to 12 and leaves {"a":1}.
            const auto cutEnd = hasNext ? skipSpace (text, i + 1) : valueEnd;

            remainder = juce::String::fromUTF8 (whole.data(), (int) cutStart)
                        + juce::String::fromUTF8 (whole.data() + cutEnd, (int) (whole.size() - cutEnd));
            member.assign (text.substr (valueStart, valueEnd - valueStart));
            // The first member of that name wins; a later duplicate stays in the remainder.
            return true;
        }

        if (! hasNext)
            break;

        // Points before the comma, so that cutting a last member takes the comma with it.
        previousEnd = valueEnd;
        i = skipSpace (text, i + 1);
    }

    return false;
}

juce::String JsonScanner::removeTopLevelMember (const juce::String& json, std::string_view name)
{
    juce::String remainder;
    std::string member;
    // The result can be ignored, because the remainder is the unchanged text when nothing was
    // found.
    extractTopLevelMember (json, name, remainder, member);
    return remainder;
}

bool JsonScanner::forEachStringMember (std::string_view text,
    const std::function<void (const std::string&, const std::string&)>& callback)
{
    auto i = skipSpace (text, 0);

    if (i >= text.size() || text[i] != '{')
        return false;

    i = skipSpace (text, i + 1);

    // An empty object counts as success without a callback, but only when nothing except blanks
    // follows it.
    if (i < text.size() && text[i] == '}')
        return skipSpace (text, i + 1) == text.size();

    std::string key, value;

    while (i < text.size())
    {
        size_t end = 0;

        if (! readString (text, i, key, end))
            return false;

        i = skipSpace (text, end);

        if (i >= text.size() || text[i] != ':')
            return false;

        // A number, object or any other value that does not open with a quote fails here and ends
        // the walk.
        if (! readString (text, skipSpace (text, i + 1), value, end))
            return false;

        // Both strings are reused for the next member, so a callback that wants to keep them must
        // copy them.
        callback (key, value);
        i = skipSpace (text, end);

        if (i < text.size() && text[i] == ',')
        {
            // After a comma another key must follow: in {"a":"b",} the next readString() meets the
            // brace and fails.
            i = skipSpace (text, i + 1);
            continue;
        }

        // Text after the closing brace makes the result false, although the callbacks have already
        // run.
        return i < text.size() && text[i] == '}' && skipSpace (text, i + 1) == text.size();
    }

    return false;
}

} // namespace Quelm
