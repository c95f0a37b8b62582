/*
 * Checks the parser that turns style-sheet colour texts into ARGB values, including what it logs
 * when it fails. Tables of cases go through check(), which captures the log around a single parse
 * and compares both the colour and the logged lines. Further tests cover palette references, very
 * long or cut-off texts, and the table of names, which is compared with the output of a Python
 * process. That last test needs python3 with Pillow installed.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"
#include "widgets/look/ColourParser.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using Quelm::parseColour;

// One text with its expected result: nullopt means that parsing must fail, and errors holds the
// exact log lines in order. An empty list demands silence, for successes and failures alike.
struct ColourCase
{
    const char* text;
    std::optional<juce::uint32> colour;
    juce::StringArray errors;
};

void check (const ColourCase& c, const Quelm::ColourPalette* palette = nullptr)
{
    // Adds the text to failure messages, since the line number alone would not tell which table
    // row failed.
    SCOPED_TRACE (c.text);
    // Has to exist before the parse, or the lines it logs would be missed.
    testing_support::LogCapture log;
    const auto colour = parseColour (c.text, palette);
    // Guards the dereference of c.colour below. A failed ASSERT leaves only this function, so the
    // caller's loop goes on with the next case.
    ASSERT_EQ (colour.has_value(), c.colour.has_value());
    if (colour)
    {
        EXPECT_EQ (juce::String::toHexString (colour->getARGB()), juce::String::toHexString (*c.colour));
    }
    EXPECT_EQ (log.lines(), c.errors);
    EXPECT_EQ (log.count ("", Quelm::LogLevel::error), c.errors.size());
}

TEST (ColourParser, ReadsStyleSheetColourTexts)
{
    // Short hex doubles its digits and ends in alpha: #abcd is aa bb cc dd, giving 0xddaabbcc. One
    // percent sign makes all three rgb values percentages, so rgb(50, 100, 20%) is 80 ff 33. Plain
    // numbers keep their low 8 bits: 300 is 0x12c and gives 2c, -1 gives ff. Alpha is limited to
    // 0..1 instead, so 7 and inf are opaque, while nan counts as 0.
    const ColourCase cases[] = {
        // names, in any case and quoted
        { "red", 0xffff0000, {} },
        { "  'RebeccaPurple'  ", 0xff663399, {} },
        { "transparent", 0x00000000, {} },
        { "darkgray", 0xff555555, {} },
        { "darkgrey", 0xff555555, {} },
        // hex forms
        { "#abc", 0xffaabbcc, {} },
        { "#aabbcc", 0xffaabbcc, {} },
        { "#AABBCCFF", 0xffaabbcc, {} },
        { "#abcd", 0xddaabbcc, {} },
        { "#11223344", 0x44112233, {} },
        // rgb: numbers, percentages anywhere, low 8 bits, alpha after a slash
        { "rgb(10, 20, 30)", 0xff0a141e, {} },
        { "rgb(10 20 30)", 0xff0a141e, {} },
        { "rgb(10 20 30 / 0.5)", 0x800a141e, {} },
        { "rgba(10,20,30,0)", 0x000a141e, {} },
        { "rgb(100%, 50%, 0%)", 0xffff8000, {} },
        { "rgb(50, 100, 20%)", 0xff80ff33, {} },
        { "rgb(300, 0, -1)", 0xff2c00ff, {} },
        { "rgb(a, b, c)", 0xff000000, {} },
        // a name with alpha
        { "rgba(red, 0.25)", 0x40ff0000, {} },
        { "rgba(red, 25%)", 0x40ff0000, {} },
        { "rgba(blue, 7)", 0xff0000ff, {} },
        // hsl, hsv, hsb
        { "hsl(120, 100%, 50%)", 0xff00ff00, {} },
        { "hsla(120, 100%, 50%, 0.5)", 0x8000ff00, {} },
        { "hsl(0, 0, 100)", 0xffffffff, {} },
        { "hsv(0, 100, 100)", 0xffff0000, {} },
        { "hsb(0, 100, 100)", 0xffff0000, {} },
        { "hsv(240, 100, 50, 1)", 0xff000080, {} },
        // numbers that would be no numbers to JUCE's conversions
        { "rgba(red, nan)", 0x00ff0000, {} },
        { "rgb(1, 2, 3, inf)", 0xff010203, {} },
        { "hsl(nan, 1e300, -1e300)", 0xff00ffff, {} },
    };
    for (const auto& c : cases)
        check (c);
}

TEST (ColourParser, LogsEveryFailure)
{
    // "inherit" yields no colour but is no error. A wrong parameter count logs two lines, first
    // the reason and then the whole text in lower case; an unknown name logs just one. Hex needs
    // 3, 4, 6 or 8 digits, so 5 and 7 fail.
    const ColourCase cases[] = {
        { "inherit", std::nullopt, {} },
        { "notacolour", std::nullopt, { "unknown color name: notacolour" } },
        { "", std::nullopt, { "unknown color name: " } },
        { "   ", std::nullopt, { "unknown color name: " } },
        { "#", std::nullopt, { "color couldn't be parsed: #" } },
        { "#12345", std::nullopt, { "color couldn't be parsed: #12345" } },
        { "#1234567", std::nullopt, { "color couldn't be parsed: #1234567" } },
        { "rgba(nosuch, 0.5)", std::nullopt, { "unknown color name: nosuch" } },
        { "rgba(1, 2, 3)", std::nullopt, { "invalid number of parameters", "color couldn't be parsed: rgba(1, 2, 3)" } },
        { "rgb()", std::nullopt, { "invalid number of parameters", "color couldn't be parsed: rgb()" } },
        { "rgba(", std::nullopt, { "invalid number of parameters", "color couldn't be parsed: rgba(" } },
        { "RGB(1,2,3,4,5)", std::nullopt, { "invalid number of parameters", "color couldn't be parsed: rgb(1,2,3,4,5)" } },
        { "cmyk(1, 2, 3, 4)", std::nullopt, { "color couldn't be parsed: cmyk(1, 2, 3, 4)" } },
        { "12", std::nullopt, { "invalid number of parameters", "color couldn't be parsed: 12" } },
        { "--Accent", std::nullopt, { "no palette available: --accent" } },
    };
    for (const auto& c : cases)
        check (c);
}

TEST (ColourParser, LooksUpPaletteReferences)
{
    // The key is in lower case, and the reference matches after its spaces and quotes are removed
    // and its letters lowered. Ordinary names still resolve when a palette is given.
    const Quelm::ColourPalette palette { { "--accent", juce::Colour (0xff01e789) } };
    check ({ " '--ACCENT' ", 0xff01e789, {} }, &palette);
    check ({ "--other", std::nullopt, { "color not found in palette: --other" } }, &palette);
    check ({ "red", 0xffff0000, {} }, &palette);
}

// Every text is read within its length, however long or short (the sanitizer
// build checks every access).
TEST (ColourParser, ReadsLongAndCutTextsWithinTheirLength)
{
    // Repeats the piece up to 100000 characters in total, so "1," yields 50000 parameters.
    const auto hundredThousand = [] (const juce::String& piece)
    {
        return juce::String::repeatedString (piece, 100000 / piece.length());
    };
    EXPECT_FALSE (parseColour ("#" + hundredThousand ("f")));
    EXPECT_FALSE (parseColour (hundredThousand ("z")));
    EXPECT_FALSE (parseColour ("rgb(" + hundredThousand ("1,") + ")"));
    EXPECT_FALSE (parseColour (hundredThousand ("(")));
    EXPECT_FALSE (parseColour (hundredThousand (")")));
    // Length alone is no reason to fail: the long run of spaces is skipped and the three numbers
    // still count.
    EXPECT_EQ (parseColour ("rgb(" + hundredThousand (" ") + "1,2,3)"), juce::Colour (1, 2, 3));
    // Texts that stop in the middle of a form. The lone quote is a special case, being the first
    // and the last character at once.
    for (const auto* cut : { "#", "#a", "#ab", "rgba(", "rgba(red", "rgba(red,", "hsl(", "(", ")", "--", "'", "/", "%" })
        EXPECT_FALSE (parseColour (cut)) << cut;
}

// The names and values that Debian's Pillow publishes for the style-sheet
// colours, compared one by one; only the dark greys are ours.
TEST (ColourParser, NamedColoursHaveThePublishedValues)
{
    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { "/usr/bin/python3", "-c", R"(
from PIL import ImageColor
for name in sorted(ImageColor.colormap):
    print(name, '%02x%02x%02x' % ImageColor.getrgb(name)[:3])
)" }));
    // Reading the output to its end comes first, so that the process has finished when its exit
    // code is asked for. The exit code is checked before the line count, so a missing package
    // shows the setup hint rather than a wrong count.
    const auto lines = juce::StringArray::fromLines (python.readAllProcessOutput().trim());
    ASSERT_EQ (python.getExitCode(), 0u) << "Debian's python3-pil is needed: scripts/setup.sh";
    ASSERT_EQ (lines.size(), 148);

    for (const auto& line : lines)
    {
        const auto name = line.upToFirstOccurrenceOf (" ", false, false);
        // A line such as "red ff0000" carries no alpha, so the opaque byte is added: 0xffff0000.
        const auto published = juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) line.fromLastOccurrenceOf (" ", false, false).getHexValue32()));
        const auto expected = name == "darkgray" || name == "darkgrey" ? juce::Colour (0xff555555) : published;
        EXPECT_EQ (Quelm::findNamedColour (name), expected) << name;
    }

    testing_support::LogCapture log;
    // The lookup itself is case-sensitive and logs its own failure; parseColour accepts other
    // cases because it lowers the text first.
    EXPECT_FALSE (Quelm::findNamedColour ("Red"));
    EXPECT_EQ (log.lines(), juce::StringArray ({ "unknown color name: Red" }));
}

} // namespace
