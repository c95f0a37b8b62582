/*
 * Holds the text helpers to literal results: Base64, sizes and short numbers with units, version
 * numbers, and cutting a string at a delimiter. The encoder is checked against known texts first,
 * because the round-trip and wrapping tests only show that encoder and decoder agree with each
 * other. Size formatting and version comparison walk tables of cases whose failure messages repeat
 * the inputs. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "support/TextUtilities.h"

#include <random>

using namespace Quelm;

TEST (TextUtilities, Base64EncodesWithPaddingAndNoLineBreaks)
{
    EXPECT_EQ (base64Encode (""), "");
    EXPECT_EQ (base64Encode ("M"), "TQ==");
    EXPECT_EQ (base64Encode ("Ma"), "TWE=");
    EXPECT_EQ (base64Encode ("Man"), "TWFu");
    // These bytes give the sextets 62, 63, 60 and 0, which reaches both non-alphanumeric
    // characters. The explicit length keeps the zero byte, which would otherwise end the literal.
    EXPECT_EQ (base64Encode (std::string ("\xfb\xff\x00", 3)), "+/8A");

    // 200 bytes fill 66 groups of three and leave two over, so 67 groups of four characters: 268.
    const auto longText = base64Encode (std::string (200, 'x'));
    EXPECT_EQ (longText.size(), 268u);
    EXPECT_EQ (longText.find_first_of ("\r\n"), std::string::npos);
}

TEST (TextUtilities, Base64RoundTripsEveryByteValueAndLength)
{
    // The fixed seed yields the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random (11);
    for (std::size_t length = 0; length < 300; ++length)
    {
        std::string bytes (length, '\0');
        for (auto& b : bytes)
            b = (char) random();

        const auto decoded = tryBase64Decode (base64Encode (bytes));
        ASSERT_TRUE (decoded.has_value()) << length;
        EXPECT_EQ (*decoded, bytes) << length;
    }
}

TEST (TextUtilities, Base64DecodesWrappedTextWhole)
{
    std::string bytes;
    // 7 is odd, so the low byte passes through all 256 values before it repeats.
    for (int i = 0; i < 1000; ++i)
        bytes += (char) (i * 7);

    const auto encoded = base64Encode (bytes);

    // MIME wraps at 76 characters with CR LF, PEM at 64 with LF.
    for (const auto& [width, lineBreak] : { std::pair<std::size_t, std::string> { 76, "\r\n" }, { 64, "\n" } })
    {
        std::string wrapped;
        // The 1000 bytes encode to 1336 characters, a multiple of neither width, so the last line
        // is a short one, and it ends in a line break too.
        for (std::size_t i = 0; i < encoded.size(); i += width)
            wrapped += encoded.substr (i, width) + lineBreak;

        EXPECT_EQ (base64Decode (wrapped), bytes) << "width " << width;
    }

    EXPECT_EQ (base64Decode (" TW\tFu \n"), "Man");
    EXPECT_EQ (base64Decode ("TWE"), "Ma"); // padding may be left out
    EXPECT_EQ (base64Decode ("TQ"), "M");
}

TEST (TextUtilities, Base64ReportsMalformedTextInsteadOfDecodingPartOfIt)
{
    // In turn: characters outside the alphabet, data after padding, a lone leftover character,
    // which carries only 6 bits and so no whole byte, and padding that is too long or has nothing
    // to complete.
    for (const std::string text : { "TWFu!TWFu", "TWFu-", "TQ==TWFu", "TWFuT", "TQ===", "T===", "TWFu=", "=" })
    {
        EXPECT_FALSE (tryBase64Decode (text).has_value()) << text;
        EXPECT_EQ (base64Decode (text), "") << text;
    }

    // Empty text is valid and decodes to nothing. base64Decode returns the same empty string for
    // malformed text, so only the optional tells the two apart.
    ASSERT_TRUE (tryBase64Decode ("").has_value());
    EXPECT_EQ (*tryBase64Decode (""), "");
    EXPECT_EQ (*tryBase64Decode ("TQ==\r\n"), "M");
}

TEST (TextUtilities, FormatByteSize)
{
    struct Case
    {
        std::int64_t value, base;
        int decimals;
        bool trim;
        const char* expected;
    };
    // The value is rounded to one decimal more than asked for and then cut: 999999 becomes 1000.00
    // and prints as 1000 kB, since the unit is chosen before rounding. Trimming drops a zero
    // fraction, so 2.0 prints as 2. The smallest 64-bit value is listed because its magnitude does
    // not fit the signed type.
    const Case cases[] = {
        { 0, 1000, 1, true, "0" },
        { 512, 1000, 1, true, "512" },
        { 999, 1000, 1, true, "999" },
        { 1000, 1000, 1, true, "1 kB" },
        { 1500, 1000, 1, true, "1.5 kB" },
        { 2000, 1000, 1, true, "2 kB" },
        { 2050000, 1000, 1, true, "2 MB" }, // 2.05 is cut, not rounded up
        { 2090000, 1000, 1, true, "2 MB" },
        { 2150000, 1000, 1, true, "2.1 MB" },
        { 999999, 1000, 1, true, "1000 kB" }, // rounds at the second decimal first
        { -1500, 1000, 1, true, "-1.5 kB" },
        { 1024, 1024, 1, true, "1 kB" },
        { 1536, 1024, 1, true, "1.5 kB" },
        { 2000000, 1000, 2, false, "2.00 MB" },
        { 512, 1000, 2, false, "512.00" },
        { 1234567, 1000, 2, false, "1.23 MB" },
        { 1500, 1000, 1, false, "1.5 kB" },
        { 2000, 1000, 1, false, "2.0 kB" },
        { 1500, 1000, 0, false, "1 kB" },
        { std::numeric_limits<std::int64_t>::max(), 1000, 1, true, "9.2 EB" },
        { std::numeric_limits<std::int64_t>::min(), 1000, 1, true, "-9.2 EB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatByteSize (c.value, c.base, c.decimals, c.trim), juce::String (c.expected))
            << c.value << " base " << c.base << " decimals " << c.decimals;
}

TEST (TextUtilities, FormatShortNumber)
{
    EXPECT_EQ (formatShortNumber (999, 1000, 1, true), "999");
    EXPECT_EQ (formatShortNumber (1500, 1000, 1, true), "1.5 k");
    EXPECT_EQ (formatShortNumber (3000000, 1000, 1, true), "3 m");
    // m is the largest unit here, so bigger values keep growing in front of it.
    EXPECT_EQ (formatShortNumber (1500000000, 1000, 1, true), "1500 m");
    EXPECT_EQ (formatShortNumber (-2500, 1000, 1, true), "-2.5 k");
}

TEST (TextUtilities, CompareVersions)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    // The sign is positive when the second version is the newer one. Parts compare as numbers, so
    // 1.10 is newer than 1.9, and missing parts count as zero.
    const Case cases[] = {
        { "3.1.10", "3.1.11", 1 },
        { "3.1.11", "3.1.10", -1 },
        { "3.1", "3.1.0", 0 },
        { "3.1.11", "3.1.11.0", 0 },
        { "3.1", "3.1.1", 1 },
        { "1.2.3.4", "1.2.3.5", 1 },
        { "", "0.0.0.0", 0 },
        { "", "0.0.1", 1 },
        { "abc", "", 0 },
        { "2.x.5", "2.0.0", 0 }, // an unreadable part zeroes the rest
        { "1.9", "1.10", 1 },
        // Parts of 256 and more, and first parts of 128 and more, keep their order.
        { "1.0", "1.256", 1 },
        { "1.255", "1.256", 1 },
        { "1.256", "1.0", -1 },
        { "0.0", "200.0", 1 },
        { "127.0", "128.0", 1 },
        { "2024.1", "2023.12", -1 },
        { "3.1.11", "3.1.1000", 1 },
        { "1.99999999999999999999999", "1.0", -1 },
    };

    // Only the sign of the result is relied on, not its size.
    const auto sign = [] (int v)
    {
        return (v > 0) - (v < 0);
    };

    for (const auto& c : cases)
        EXPECT_EQ (sign (compareVersions (c.a, c.b)), c.sign) << "\"" << c.a << "\" vs \"" << c.b << "\"";
}

TEST (TextUtilities, VersionToIntPacksOneBytePerPart)
{
    EXPECT_EQ (versionToInt ("3.1.11"), 0x03010B00u);
    EXPECT_EQ (versionToInt ("3.1.11.0"), 0x03010B00u);
    EXPECT_EQ (versionToInt ("1.2.3.4.5"), 0x01020304u);
    // Each part keeps only its low byte, so 256 packs as 0. The packed number therefore cannot
    // stand in for compareVersions, which tells these two apart.
    EXPECT_EQ (versionToInt ("1.256"), versionToInt ("1.0"));
    // 200 is 0xC8 and sets the top bit, so the result has to be read as unsigned.
    EXPECT_EQ (versionToInt ("200.1"), 0xC8010000u);
    EXPECT_EQ (versionToInt ("1-2_3"), 0x01020300u);
    EXPECT_EQ (versionToInt (""), 0u);
    EXPECT_EQ (versionToInt ("beta"), 0u);
}

TEST (TextUtilities, SubstringExtractors)
{
    EXPECT_EQ (upToFirstOccurrenceOf ("a/b/c", "/", false, false), "a");
    EXPECT_EQ (upToLastOccurrenceOf ("a/b/c", "/", false, false), "a/b");
    EXPECT_EQ (fromFirstOccurrenceOf ("a/b/c", "/", false, false), "b/c");
    EXPECT_EQ (fromLastOccurrenceOf ("a/b/c", "/", false, false), "c");

    EXPECT_EQ (upToFirstOccurrenceOf ("a/b/c", "/", true, false), "a/");
    EXPECT_EQ (upToLastOccurrenceOf ("a/b/c", "/", true, false), "a/b/");
    EXPECT_EQ (fromFirstOccurrenceOf ("a/b/c", "/", true, false), "/b/c");
    EXPECT_EQ (fromLastOccurrenceOf ("a/b/c", "/", true, false), "/c");

    // A pattern that is absent or empty leaves the text whole, in the from functions as well as
    // the up-to ones and whatever the two flags say.
    for (const auto& pattern : { std::string ("x"), std::string() })
    {
        EXPECT_EQ (upToFirstOccurrenceOf ("a/b/c", pattern, false, false), "a/b/c");
        EXPECT_EQ (upToLastOccurrenceOf ("a/b/c", pattern, true, true), "a/b/c");
        EXPECT_EQ (fromFirstOccurrenceOf ("a/b/c", pattern, false, true), "a/b/c");
        EXPECT_EQ (fromLastOccurrenceOf ("a/b/c", pattern, true, false), "a/b/c");
    }

    EXPECT_EQ (upToFirstOccurrenceOf ("Read.ME", "me", false, true), "Read.");
    EXPECT_EQ (upToFirstOccurrenceOf ("Read.ME", "me", false, false), "Read.ME");
    EXPECT_EQ (fromLastOccurrenceOf ("One::TWO::three", "two::", false, true), "three");
    // The result keeps the text's own spelling, not the pattern's, and the non-ASCII letters ahead
    // of the match must not shift the cut.
    EXPECT_EQ (fromFirstOccurrenceOf ("Grüße.TXT", ".txt", true, true), ".TXT");
}
