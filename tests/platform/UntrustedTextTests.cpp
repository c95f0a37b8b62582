/*
 * Pins down how bytes from outside become text, JSON values and whole numbers, and what is refused
 * on the way. The tests follow that order: UTF-8 validity, the escaped form of bad bytes, file
 * reading, JSON parsing with its limits on digits, depth and member names, and last the integers
 * taken from a value. Table-driven tests trace the current case, so a failure names its input. A
 * refusal shows as an empty optional or, for JSON, as a failed result with a void output value.
 */
#include <gtest/gtest.h>

#include "platform/UntrustedText.h"
#include "tests/support/TestHelpers.h"

#include <cmath>
#include <limits>
#include <string>

using Quelm::UntrustedText;

namespace
{
// Brackets that open and close again around an empty innermost array: nested (2) gives "[[]]". The
// depth must not be negative, since the cast to size_t would make it huge.
std::string nested (int depth)
{
    return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
}
} // namespace

TEST (UntrustedText, OnlyCompleteUtf8WithoutZeroBytesBecomesText)
{
    struct Case
    {
        std::string bytes;
        bool valid;
    };

    // Some literals are split in two because a hex escape swallows every hex digit after it:
    // "\x80" followed directly by A would be read as one escape. The case with a zero byte passes
    // its length, as a plain literal would end at the zero.
    const Case cases[] = {
        { "", true },
        { "plain", true },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", true },
        { "\x01\x7F", true },                                            // the ends of one byte
        { "\xC2\x80 \xDF\xBF", true },                                   // U+0080, U+07FF
        { "\xE0\xA0\x80 \xEC\xBF\xBF \xED\x80\x80 \xED\x9F\xBF", true }, // U+0800, U+CFFF, U+D000, U+D7FF
        { "\xEE\x80\x80 \xEF\xBF\xBF", true },                           // U+E000, U+FFFF
        { "\xF0\x90\x80\x80 \xF3\xBF\xBF\xBF \xF4\x8F\xBF\xBF", true },  // U+10000, U+FFFFF, U+10FFFF
        { "\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87 \xD8\xB9\xD8\xB1 \xE0\xA4\xB9\xE0\xA4\xBF \xCE\xB1", true },
        { "/\xF0/x", false },      // a lead byte whose continuation bytes are missing
        { "abc\xF0", false },      // the same at the very end
        { "\xE2\x82", false },     // cut in the middle of a character
        { "\xF0\x90\x80", false }, // a four-byte form cut short
        { "\xF0\x90\x80"
          "A",
            false },               // ... and followed by text
        { "\xE2\x28\xA1", false }, // a continuation byte that is none
        { "\x80", false },         // a continuation byte alone
        { "a\xBF"
          "b",
            false },               // ... between characters
        { "\xC2\x80\x80", false }, // one too many
        { "\xFF\xFE", false },     // bytes that never occur in UTF-8
        { "\xC0\x80", false },     // overlong two-byte forms
        { "\xC0\xAF", false },
        { "\xC1\xBF", false },
        { "\xE0\x80\x80", false }, // overlong three-byte forms
        { "\xE0\x9F\xBF", false },
        { "\xF0\x80\x80\x80", false }, // overlong four-byte forms
        { "\xF0\x8C\x8B\x93", false },
        { "\xF0\x8F\xBF\xBF", false },
        { "\xED\xA0\x80", false }, // surrogates
        { "\xED\xBF\xBF", false },
        { "\xED\xA0\xBD\xED\xB8\x80", false }, // a surrogate pair written out
        { "\xF4\x90\x80\x80", false },         // beyond U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\xF7\xBF\xBF\xBF", false },
        { "\xF8\x88\x80\x80\x80", false }, // five and six bytes
        { "\xFC\x84\x80\x80\x80\x80", false },
        { std::string ("a\0\xF0", 3), false } // a zero byte hides what follows it from JUCE's check
    };

    for (const auto& c : cases)
    {
        // Names the case in hex, since the bytes of an invalid case may not print.
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()).toStdString());
        EXPECT_EQ (UntrustedText::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);

        const auto text = UntrustedText::fromUtf8 (c.bytes);
        // Has to be an ASSERT: it leaves the test before an empty optional could be dereferenced
        // below.
        ASSERT_EQ (text.has_value(), c.valid);

        if (c.valid)
        {
            EXPECT_EQ (text->toStdString(), c.bytes);
        }
    }

    // A string that was made from such bytes elsewhere is recognised by its raw bytes.
    const char bad[] = "/\xF0/x";
    EXPECT_FALSE (UntrustedText::isValidUtf8 (juce::String (juce::CharPointer_UTF8 (bad), juce::CharPointer_UTF8 (bad + 4))));
    EXPECT_TRUE (UntrustedText::isValidUtf8 (juce::String (juce::CharPointer_UTF8 ("caf\xC3\xA9"))));
}

TEST (UntrustedText, BytesThatAreNoTextAreNamedEscaped)
{
    EXPECT_EQ (UntrustedText::escapedBytes ("caf\xC3\xA9 \xF0\x9F\x8E\xB9"), juce::String::fromUTF8 ("caf\xC3\xA9 \xF0\x9F\x8E\xB9"));
    // Each byte of a bad sequence is escaped on its own: the overlong F0 8C 8B 93 becomes four
    // escapes, while the valid pair DD 96 right behind it stays a character. The surrogate ED A0
    // 80 and the lone F0 at the end are escaped the same way.
    EXPECT_EQ (UntrustedText::escapedBytes ("a\xF0\x8C\x8B\x93\xDD\x96z\xED\xA0\x80\xF0"), juce::String::fromUTF8 ("a\\xf0\\x8c\\x8b\\x93\xDD\x96z\\xed\\xa0\\x80\\xf0"));
    // The explicit length carries the zero byte into the view. It is escaped too, so three bytes
    // become the six characters a, \, x, 0, 0, b.
    EXPECT_EQ (UntrustedText::escapedBytes (std::string_view ("a\0b", 3)), "a\\x00b");
}

TEST (UntrustedText, ReadsFilesAsLoadFileAsStringDoesButRefusesWhatIsNoText)
{
    testing_support::TempFolder temp;
    // Writes the bytes as they are, so invalid UTF-8 reaches the disk unchanged. The check inside
    // is an EXPECT because gtest's ASSERT macros only work in functions that return void.
    const auto write = [&temp] (const char* name, const std::string& bytes)
    {
        const auto file = temp / name;
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    };

    // A missing file still yields a string, an empty one. An empty optional would not compare
    // equal here, so this also shows that absence is told apart from the refusals below.
    EXPECT_EQ (UntrustedText::readFile (temp / "missing.json"), juce::String());
    EXPECT_EQ (UntrustedText::readFile (write ("bom.json", "\xEF\xBB\xBF{}")), juce::String ("{}"));
    EXPECT_EQ (UntrustedText::readFile (write ("empty.json", "")), juce::String());
    // E9 is a whole character in Latin-1, but in UTF-8 it opens a three-byte form, and nothing
    // follows it.
    EXPECT_FALSE (UntrustedText::readFile (write ("latin1.csv", "caf\xE9")).has_value());
    EXPECT_FALSE (UntrustedText::readFile (write ("cut.json", "{\"a\": \"\xE2\x82")).has_value());

    // Files whose stated size is not what they hold.
    const auto mounts = UntrustedText::readFile (juce::File ("/proc/self/mounts"));
    // Linux states a size of 0 for this file, so a reader that sized its buffer by that number
    // would come back with nothing.
    ASSERT_TRUE (mounts.has_value());
    EXPECT_TRUE (mounts->isNotEmpty());
}

TEST (UntrustedText, JsonNumbersThatWouldOverflowJucesParserAreReadWithoutIt)
{
    struct Case
    {
        std::string json;
        double expected; // the first element of the array
    };

    // 9223372036854775808 is 2^63, one more than the largest int64. Its negative would just fit,
    // yet a double is expected for it as well. An exponent too long for an integer ends in
    // infinity or 0.0 by its sign, but leading zeros do not make it large:
    // E+0000000000000000000009 is still 9.
    const Case cases[] = {
        { "[12345678901234567890]", 12345678901234567890.0 },
        { "[-99999999999999999999999]", -99999999999999999999999.0 },
        { "[9223372036854775808]", 9223372036854775808.0 },
        { "[-9223372036854775808]", -9223372036854775808.0 },
        { "[123456789012345678901234.5e3]", 123456789012345678901234.5e3 },
        { "[1e99999999999]", std::numeric_limits<double>::infinity() },
        { "[-1E+0000000000000000000009]", -1e9 },
        { "[2.5e-99999999999]", 0.0 },
        { "[12345678901234567890e-10]", 1234567890.1234567890 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var value;
        ASSERT_TRUE (UntrustedText::parseJson (c.json, value).wasOk());
        // The cast below would also convert an integer, so the type is checked first.
        ASSERT_TRUE (value[0].isDouble());
        EXPECT_DOUBLE_EQ ((double) value[0], c.expected);
    }

    // What fits stays an exact integer; digits inside strings are left alone,
    // whichever quote JUCE's parser allows.
    const auto kept = UntrustedText::parseJson (R"({"max": 9223372036854775807, "zeros": 00000000000000000000001,
        "text": "12345678901234567890123", "quoted": "a\"12345678901234567890123", "single": ['12345678901234567890123']})");
    ASSERT_TRUE (kept.isObject());
    // The type matters as much as the value: a double cannot hold 9223372036854775807 and would
    // round it to 2^63.
    EXPECT_TRUE (kept["max"].isInt64());
    EXPECT_EQ ((juce::int64) kept["max"], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((int) kept["zeros"], 1);
    EXPECT_EQ (kept["text"].toString(), "12345678901234567890123");
    // The escaped quote must not end the string; otherwise the digits behind it would count as a
    // bare number and be rewritten.
    EXPECT_EQ (kept["quoted"].toString(), "a\"12345678901234567890123");
    EXPECT_EQ (kept["single"][0].toString(), "12345678901234567890123");
}

TEST (UntrustedText, JsonThatJucesParserCannotTakeIsRefused)
{
    struct Case
    {
        std::string json;
        const char* reason;
    };

    // The first case is one level over the limit. The run of opening braces is never closed, yet
    // depth is the reason given, so the limit takes effect before the missing ends are noticed. E2
    // 80 83 is U+2003, a Unicode space, which is not accepted between a minus sign and its digits.
    const Case cases[] = {
        { nested (UntrustedText::maxJsonDepth + 1), "nested too deeply" },
        { nested (100000), "nested too deeply" },
        { std::string (100000, '{'), "nested too deeply" },
        { "[- x12345678901234567]", "minus sign" },
        { "[-\xE2\x80\x83"
          "1]",
            "minus sign" },
        { "[\"\xF0\"]", "UTF-8" },
        { "[1, 2", "" },
        { "not json", "" },
    };

    for (const auto& c : cases)
    {
        // Cuts the trace to 40 bytes, because some cases are 100000 or more long.
        SCOPED_TRACE (c.json.substr (0, 40));
        const juce::String text (juce::CharPointer_UTF8 (c.json.data()), juce::CharPointer_UTF8 (c.json.data() + c.json.size()));
        // Starts with a value, so that finding it void afterwards proves a failed parse clears the
        // output rather than leaving it untouched.
        juce::var value (42);
        const auto result = UntrustedText::parseJson (text, value);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (value.isVoid());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
    }

    // The deepest nesting allowed still parses; together with the first case above this fixes the
    // limit from both sides.
    EXPECT_TRUE (UntrustedText::parseJson (nested (UntrustedText::maxJsonDepth)).isArray());
    // Plain spaces after a minus sign are accepted, unlike the Unicode space above.
    EXPECT_EQ ((int) UntrustedText::parseJson ("[-  5]")[0], -5);
}

TEST (UntrustedText, MemberNamesAreCountedWhereJucesParserMakesThem)
{
    // Three names in all, and three members in any one object.
    constexpr UntrustedText::JsonBounds three { 1000, 100, 3 };

    struct Case
    {
        std::string json;
        const char* refusal; // nothing when the text parses
    };

    // Members count per object and repeats count again, so four times "a" is refused. Names count
    // once over the whole text: the array with a, b, a, b, b, c has six members but three names
    // and passes, while a, b and c, d in two objects make four. With four different names in one
    // object, the member limit is the one reported. Braces and quotes inside a string value add
    // nothing, or "e" and "f" would bring that case to five names.
    const Case cases[] = {
        { R"({"a":1,"b":2,"c":3})", nullptr },
        { R"({"a":1,"b":2,"c":3,"d":4})", "an object in the JSON text holds more than 3 members" },
        { R"({"a":1,"a":2,"a":3,"a":4})", "an object in the JSON text holds more than 3 members" },
        { R"([{"a":1,"b":2},{"a":3,"b":4},{"b":0,"c":1}])", nullptr },
        { R"([{"a":1,"b":2},{"c":1,"d":2}])", "the JSON text holds more than 3 distinct member names" },
        { R"({"a":{"b":[{"c":1}]},"d":1})", "the JSON text holds more than 3 distinct member names" },
        // Strings that are values are no names, wherever they stand.
        { R"({"a":"x","b":"y","c":"z"})", nullptr },
        { R"({ "a" : [ "x" , "y" , "z" , "w" ] , "b" : { } })", nullptr },
        { R"(["a", {"x":1}, "b", "c", "d"])", nullptr },
        { R"({"a":"}","b":"{\"e\":1,\"f\":2","c":[]})", nullptr },
        { R"({"a\"b":1,"c":2,"d":3})", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var value;
        const auto result = UntrustedText::parseJson (juce::String::fromUTF8 (c.json.data(), (int) c.json.size()), value, three);
        // A null refusal turns into an empty juce::String, which is also the message of a result
        // that succeeded, so one comparison covers both outcomes.
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.refusal));
        // The check that yields no value must reach the same verdict, in the same words, as the
        // full parse.
        EXPECT_EQ (UntrustedText::checkJson (c.json, three).getErrorMessage(), juce::String (c.refusal));
        EXPECT_EQ (value.isVoid(), c.refusal != nullptr);
    }
}

TEST (UntrustedText, WholeNumbersAreTakenOnlyWithinTheirRange)
{
    // The cast comes before the shift, since shifting a 32-bit int by 40 is undefined. The limit
    // is 1099511627776.
    constexpr juce::int64 limit = (juce::int64) 1 << 40;

    struct Case
    {
        juce::var value;
        std::optional<juce::int64> expected;
    };

    // Both bounds are inclusive: 0 and limit pass, -5 and limit + 1 do not. A double counts only
    // when it is whole, and 9.3e18 is above the int64 range, so it has to be refused before any
    // cast. Text may have spaces around the number but nothing else, and true is not taken as 1.
    const Case cases[] = {
        { 5, 5 },
        { limit, limit },
        { limit + 1, std::nullopt },
        { -5, std::nullopt },
        { 0, 0 },
        { 4096.0, 4096 },
        { 1e300, std::nullopt },
        { -1e300, std::nullopt },
        { 9.3e18, std::nullopt },
        { 5.5, std::nullopt },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt },
        { "42", 42 },
        { " 7 ", 7 },
        { "4x", std::nullopt },
        { "", std::nullopt },
        { "-0", 0 },
        { "123456789012345678901234567890", std::nullopt },
        { true, std::nullopt },
        { juce::var(), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString().toStdString());
        EXPECT_EQ (UntrustedText::toWholeNumber (c.value, 0, limit), c.expected);
    }

    constexpr auto lowest = std::numeric_limits<juce::int64>::min();
    constexpr auto highest = std::numeric_limits<juce::int64>::max();
    // The digits alone, 9223372036854775808, do not fit a positive int64, so reading them first
    // and negating afterwards would overflow.
    EXPECT_EQ (UntrustedText::toWholeNumber ("-9223372036854775808", lowest, highest), lowest);
    EXPECT_EQ (UntrustedText::toWholeNumber ("9223372036854775807", lowest, highest), highest);
    EXPECT_EQ (UntrustedText::toWholeNumber ("9223372036854775808", lowest, highest), std::nullopt);
    // As a double, highest rounds up to this very number, so a plain "not greater than highest"
    // comparison would let it through.
    EXPECT_EQ (UntrustedText::toWholeNumber (9223372036854775808.0, lowest, highest), std::nullopt);
}
