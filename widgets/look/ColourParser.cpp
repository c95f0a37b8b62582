/*
 * Turns colour text from a style sheet into a juce::Colour, or into an empty optional when the
 * text cannot be used. parseColour normalises the text once and then picks one route: palette
 * variable, colour name, hex digits or function notation. The helpers rely on that normalising,
 * since they compare against lower-case names. Failures are logged where they are found, so
 * callers need only test the optional; the word "inherit" is the one that fails silently. The
 * table of names is the only shared state, built on first use and constant afterwards.
 */
#include "widgets/look/ColourParser.h"

#include "support/Logging.h"

#include <cmath>
#include <cstdlib>

namespace Quelm
{

namespace
{

    // The style-sheet colour names with their published values, except the two
    // dark greys, which our style sheets have always meant as 0x555555.
    const std::map<juce::String, juce::Colour>& namedColours()
    {
        // A function-local static is initialised once, even if several threads arrive together, so
        // the returned reference stays valid and later calls only search the map.
        static const auto table = []
        {
            struct Named
            {
                const char* name;
                juce::uint32 argb;
            };
            // Values are 0xAARRGGBB. Names must be lower case, because the lookup is exact, and
            // each spelling such as "gray" and "grey" needs its own row. "transparent" has zero
            // alpha where the others are opaque.
            static constexpr Named named[] = {
                { "aliceblue", 0xfff0f8ff },
                { "antiquewhite", 0xfffaebd7 },
                { "aqua", 0xff00ffff },
                { "aquamarine", 0xff7fffd4 },
                { "azure", 0xfff0ffff },
                { "beige", 0xfff5f5dc },
                { "bisque", 0xffffe4c4 },
                { "black", 0xff000000 },
                { "blanchedalmond", 0xffffebcd },
                { "blue", 0xff0000ff },
                { "blueviolet", 0xff8a2be2 },
                { "brown", 0xffa52a2a },
                { "burlywood", 0xffdeb887 },
                { "cadetblue", 0xff5f9ea0 },
                { "chartreuse", 0xff7fff00 },
                { "chocolate", 0xffd2691e },
                { "coral", 0xffff7f50 },
                { "cornflowerblue", 0xff6495ed },
                { "cornsilk", 0xfffff8dc },
                { "crimson", 0xffdc143c },
                { "cyan", 0xff00ffff },
                { "darkblue", 0xff00008b },
                { "darkcyan", 0xff008b8b },
                { "darkgoldenrod", 0xffb8860b },
                { "darkgray", 0xff555555 },
                { "darkgreen", 0xff006400 },
                { "darkgrey", 0xff555555 },
                { "darkkhaki", 0xffbdb76b },
                { "darkmagenta", 0xff8b008b },
                { "darkolivegreen", 0xff556b2f },
                { "darkorange", 0xffff8c00 },
                { "darkorchid", 0xff9932cc },
                { "darkred", 0xff8b0000 },
                { "darksalmon", 0xffe9967a },
                { "darkseagreen", 0xff8fbc8f },
                { "darkslateblue", 0xff483d8b },
                { "darkslategray", 0xff2f4f4f },
                { "darkslategrey", 0xff2f4f4f },
                { "darkturquoise", 0xff00ced1 },
                { "darkviolet", 0xff9400d3 },
                { "deeppink", 0xffff1493 },
                { "deepskyblue", 0xff00bfff },
                { "dimgray", 0xff696969 },
                { "dimgrey", 0xff696969 },
                { "dodgerblue", 0xff1e90ff },
                { "firebrick", 0xffb22222 },
                { "floralwhite", 0xfffffaf0 },
                { "forestgreen", 0xff228b22 },
                { "fuchsia", 0xffff00ff },
                { "gainsboro", 0xffdcdcdc },
                { "ghostwhite", 0xfff8f8ff },
                { "gold", 0xffffd700 },
                { "goldenrod", 0xffdaa520 },
                { "gray", 0xff808080 },
                { "green", 0xff008000 },
                { "greenyellow", 0xffadff2f },
                { "grey", 0xff808080 },
                { "honeydew", 0xfff0fff0 },
                { "hotpink", 0xffff69b4 },
                { "indianred", 0xffcd5c5c },
                { "indigo", 0xff4b0082 },
                { "ivory", 0xfffffff0 },
                { "khaki", 0xfff0e68c },
                { "lavender", 0xffe6e6fa },
                { "lavenderblush", 0xfffff0f5 },
                { "lawngreen", 0xff7cfc00 },
                { "lemonchiffon", 0xfffffacd },
                { "lightblue", 0xffadd8e6 },
                { "lightcoral", 0xfff08080 },
                { "lightcyan", 0xffe0ffff },
                { "lightgoldenrodyellow", 0xfffafad2 },
                { "lightgray", 0xffd3d3d3 },
                { "lightgreen", 0xff90ee90 },
                { "lightgrey", 0xffd3d3d3 },
                { "lightpink", 0xffffb6c1 },
                { "lightsalmon", 0xffffa07a },
                { "lightseagreen", 0xff20b2aa },
                { "lightskyblue", 0xff87cefa },
                { "lightslategray", 0xff778899 },
                { "lightslategrey", 0xff778899 },
                { "lightsteelblue", 0xffb0c4de },
                { "lightyellow", 0xffffffe0 },
                { "lime", 0xff00ff00 },
                { "limegreen", 0xff32cd32 },
                { "linen", 0xfffaf0e6 },
                { "magenta", 0xffff00ff },
                { "maroon", 0xff800000 },
                { "mediumaquamarine", 0xff66cdaa },
                { "mediumblue", 0xff0000cd },
                { "mediumorchid", 0xffba55d3 },
                { "mediumpurple", 0xff9370db },
                { "mediumseagreen", 0xff3cb371 },
                { "mediumslateblue", 0xff7b68ee },
                { "mediumspringgreen", 0xff00fa9a },
                { "mediumturquoise", 0xff48d1cc },
                { "mediumvioletred", 0xffc71585 },
                { "midnightblue", 0xff191970 },
                { "mintcream", 0xfff5fffa },
                { "mistyrose", 0xffffe4e1 },
                { "moccasin", 0xffffe4b5 },
                { "navajowhite", 0xffffdead },
                { "navy", 0xff000080 },
                { "oldlace", 0xfffdf5e6 },
                { "olive", 0xff808000 },
                { "olivedrab", 0xff6b8e23 },
                { "orange", 0xffffa500 },
                { "orangered", 0xffff4500 },
                { "orchid", 0xffda70d6 },
                { "palegoldenrod", 0xffeee8aa },
                { "palegreen", 0xff98fb98 },
                { "paleturquoise", 0xffafeeee },
                { "palevioletred", 0xffdb7093 },
                { "papayawhip", 0xffffefd5 },
                { "peachpuff", 0xffffdab9 },
                { "peru", 0xffcd853f },
                { "pink", 0xffffc0cb },
                { "plum", 0xffdda0dd },
                { "powderblue", 0xffb0e0e6 },
                { "purple", 0xff800080 },
                { "rebeccapurple", 0xff663399 },
                { "red", 0xffff0000 },
                { "rosybrown", 0xffbc8f8f },
                { "royalblue", 0xff4169e1 },
                { "saddlebrown", 0xff8b4513 },
                { "salmon", 0xfffa8072 },
                { "sandybrown", 0xfff4a460 },
                { "seagreen", 0xff2e8b57 },
                { "seashell", 0xfffff5ee },
                { "sienna", 0xffa0522d },
                { "silver", 0xffc0c0c0 },
                { "skyblue", 0xff87ceeb },
                { "slateblue", 0xff6a5acd },
                { "slategray", 0xff708090 },
                { "slategrey", 0xff708090 },
                { "snow", 0xfffffafa },
                { "springgreen", 0xff00ff7f },
                { "steelblue", 0xff4682b4 },
                { "tan", 0xffd2b48c },
                { "teal", 0xff008080 },
                { "thistle", 0xffd8bfd8 },
                { "tomato", 0xffff6347 },
                { "turquoise", 0xff40e0d0 },
                { "violet", 0xffee82ee },
                { "wheat", 0xfff5deb3 },
                { "white", 0xffffffff },
                { "whitesmoke", 0xfff5f5f5 },
                { "yellow", 0xffffff00 },
                { "yellowgreen", 0xff9acd32 },
                { "transparent", 0x00000000 },
            };

            std::map<juce::String, juce::Colour> colours;
            // emplace keeps the first entry for a key, so a repeated name further down the table
            // would be ignored.
            for (const auto& entry : named)
                colours.emplace (entry.name, juce::Colour (entry.argb));
            return colours;
        }();
        return table;
    }

    void logError (const juce::String& text) { Logging::logMessage (text, LogLevel::error); }

    // Logs and yields the empty result in one step, so that a parser can reject its input with a
    // single return statement.
    std::optional<juce::Colour> notParsed (const juce::String& s)
    {
        logError ("color couldn't be parsed: " + s);
        return {};
    }

    // atof's reading, kept finite: infinities and NaN would reach JUCE's
    // float-to-byte conversions, which assume ordinary numbers.
    float decimal (const juce::String& text)
    {
        // strtod stops at the first character it cannot use: "50%" gives 50, "120deg" gives 120,
        // and text without a leading number gives 0. Callers depend on this to pass values with
        // their units still attached.
        const double value = std::strtod (text.toRawUTF8(), nullptr);
        // NaN needs its own test because its comparisons are all false, so jlimit would let it
        // through. An infinity is caught by the limit and becomes plus or minus 1e9.
        if (std::isnan (value))
            return 0.0f;
        return (float) juce::jlimit (-1.0e9, 1.0e9, value);
    }

    // atoi's reading (strtol, which has no overflow to fear), low 8 bits kept.
    juce::uint8 channel (const juce::String& text)
    {
        // Values outside 0 to 255 wrap and are not clamped: 300 becomes 44 and -1 becomes 255.
        // Reading stops at a decimal point, so "12.7" gives 12.
        return (juce::uint8) (std::strtol (text.toRawUTF8(), nullptr, 10) & 0xff);
    }

    float unitAlpha (float alpha) { return juce::jlimit (0.0f, 1.0f, alpha); }

    // Brings every accepted length to eight digits in the order RRGGBBAA, then converts once.
    // Lengths other than 3, 4, 6 and 8 after the "#" are rejected.
    std::optional<juce::Colour> parseHex (const juce::String& s)
    {
        const auto h = s.substring (1);
        juce::String rgba;

        if (h.length() == 3 || h.length() == 4)
        {
            // Short forms double each digit: "#f80" becomes "ff8800" and then gains "ff" for full
            // opacity, while "#f808" becomes "ff880088" with its own alpha.
            for (auto c : h)
                rgba << juce::String::charToString (c) << juce::String::charToString (c);
            if (h.length() == 3)
                rgba << "ff";
        }
        else if (h.length() == 6)
            rgba = h + "ff";
        else if (h.length() == 8)
            rgba = h;
        else
            return notParsed (s);

        // juce::Colour wants alpha in the top byte, so the last two digits move to the front:
        // "ff880088" becomes "88ff8800".
        return juce::Colour ((juce::uint32) (rgba.substring (6) + rgba.substring (0, 6)).getHexValue32());
    }

    // Handles the rgb, hsl, hsv and hsb notations with or without a trailing "a", and is also the
    // last resort for text that fits no other route. Text without a "(" has no arguments, so it
    // fails the parameter count below.
    std::optional<juce::Colour> parseFunction (const juce::String& s)
    {
        auto name = s.upToFirstOccurrenceOf ("(", false, false);
        const auto arguments = s.containsChar ('(')
                                   ? s.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false)
                                   : juce::String();

        juce::StringArray parameters;
        // Commas, spaces and slashes all separate, so "255, 0, 0" and "255 0 0" give the same
        // three values.
        parameters.addTokens (arguments, ", /", "");
        // A comma followed by a space leaves an empty token between them. Going backwards keeps
        // the indices still to be visited valid while such tokens are removed.
        for (int i = parameters.size(); --i >= 0;)
            if (parameters[i].trim().isEmpty())
                parameters.remove (i);

        // Extra form that gives a named colour a new alpha: "rgba(red, 50%)" and "rgba(red, 0.5)"
        // both give red at alpha 0.5. It must come before the count check, which would refuse two
        // parameters.
        if (name == "rgba" && parameters.size() == 2)
        {
            // The lookup logs an unknown name itself, so a second message is not needed here.
            const auto colour = findNamedColour (parameters[0]);
            if (! colour)
                return {};
            auto alpha = decimal (parameters[1]);
            if (parameters[1].containsChar ('%'))
                alpha /= 100.0f;
            return colour->withAlpha (unitAlpha (alpha));
        }

        // Without an "a" in the name the alpha may be left out and counts as opaque. "rgba(1, 2,
        // 3)" gets no default and is rejected below.
        if (parameters.size() == 3 && ! name.endsWithChar ('a'))
            parameters.add ("1.0");

        // Has to follow the test above, which needs the "a". From here "rgba" and "rgb" share one
        // branch, as do "hsla" and "hsl".
        name = name.trimCharactersAtEnd ("a");

        if (parameters.size() != 4)
        {
            logError ("invalid number of parameters");
            return notParsed (s);
        }

        const auto alpha = unitAlpha (decimal (parameters[3]));

        if (name == "rgb")
        {
            // Percentages go through the float factory, as "100%, 50%, 0%" becomes 1.0, 0.5 and
            // 0.0; plain numbers are read as whole bytes.
            if (arguments.containsChar ('%'))
                return juce::Colour::fromFloatRGBA (decimal (parameters[0]) / 100.0f,
                    decimal (parameters[1]) / 100.0f,
                    decimal (parameters[2]) / 100.0f,
                    alpha);
            return juce::Colour (channel (parameters[0]), channel (parameters[1]), channel (parameters[2]), alpha);
        }

        // Hue is given in degrees and the other two in percent, while JUCE takes fractions:
        // "hsl(120, 50%, 25%)" gives about 0.333, 0.5 and 0.25.
        const auto hue = decimal (parameters[0]) / 360.0f;
        const auto saturation = decimal (parameters[1]) / 100.0f;
        // Brightness for hsv and hsb, lightness for hsl.
        const auto third = decimal (parameters[2]) / 100.0f;

        if (name == "hsv" || name == "hsb")
            return juce::Colour::fromHSV (hue, saturation, third, alpha);
        if (name == "hsl")
            return juce::Colour::fromHSL (hue, saturation, third, alpha);

        return notParsed (s);
    }

} // namespace

// The match is case-sensitive, so a caller outside parseColour must pass the name in lower case.
std::optional<juce::Colour> findNamedColour (const juce::String& name)
{
    const auto& colours = namedColours();
    if (const auto found = colours.find (name); found != colours.end())
        return found->second;

    // "inherit" is a legitimate style-sheet word without a colour of its own, so it gives an empty
    // result but no error.
    if (name != "inherit")
        logError ("unknown color name: " + name);
    return {};
}

// The palette may be null; that only matters for text starting with "--", which then fails with a
// log message.
std::optional<juce::Colour> parseColour (const juce::String& text, const ColourPalette* palette)
{
    // Quotes are dropped and case is folded, so "'Red'" is looked up as "red".
    const auto s = text.trim().toLowerCase().removeCharacters ("'");

    // Tested first, since a variable is not a literal colour. The palette is searched for the
    // lower-cased name with its dashes still on.
    if (s.startsWith ("--"))
    {
        if (palette == nullptr)
        {
            logError ("no palette available: " + s);
            return {};
        }
        if (const auto found = palette->find (s); found != palette->end())
            return found->second;
        logError ("color not found in palette: " + s);
        return {};
    }

    // Letters alone can only be a name. Empty text also passes this test and ends as an unknown
    // name.
    if (s.containsOnly ("abcdefghijklmnopqrstuvwxyz"))
        return findNamedColour (s);

    if (s.startsWithChar ('#'))
        return parseHex (s);

    return parseFunction (s);
}

} // namespace Quelm
