/*
 * Checks the reader and writer of XML property lists: a round trip through a file, text as other
 * tools write it, and input that must give a void value. Hostile documents go through readFile as
 * raw bytes, while most small ones go straight to parse. The last test measures processor time,
 * comparing very wide documents with a reference of the same number of values in small groups, so
 * that no fixed number of seconds is needed.
 */
#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "tests/support/TestHelpers.h"

#include <ctime>
#include <limits>
#include <string>

using platform::PropertyList;

TEST (PropertyList, WritesAndReadsEveryKindOfValue)
{
    testing_support::TempFolder temp;

    // Reference counted: the juce::var made from it below takes hold of it, so nothing here is
    // deleted by hand.
    auto* nested = new juce::DynamicObject();
    nested->setProperty ("choiceIdentifier", "com.quelm.pelorin.vst2");
    nested->setProperty ("attributeSetting", 0);

    // The size is passed because the data starts with a zero byte, which would end a C string.
    juce::MemoryBlock bytes ("\x00\x01\xfe\xff", 4);
    auto* root = new juce::DynamicObject();
    // Set first although it sorts last among these keys, so a writer or reader that sorted them
    // would be caught by the check of name 0.
    root->setProperty ("Zeta", "first in, first out");
    root->setProperty ("Text", "Drums & Bass <live>");
    // Needs more than 32 bits, so a detour through int would change it.
    root->setProperty ("Count", (juce::int64) -5000000000LL);
    root->setProperty ("Ratio", 0.25);
    root->setProperty ("Yes", true);
    root->setProperty ("No", false);
    root->setProperty ("Bytes", bytes);
    root->setProperty ("List", juce::Array<juce::var> { juce::var (nested), "two", 3 });
    const juce::var original (root);

    const auto file = temp / "Info.plist";
    ASSERT_TRUE (PropertyList::writeFile (file, original));
    const auto read = PropertyList::readFile (file);
    ASSERT_TRUE (read.isObject());

    const auto& properties = read.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 8);
    EXPECT_EQ (properties.getName (0).toString(), "Zeta") << "keys keep the file's order";
    EXPECT_EQ (read["Text"].toString(), "Drums & Bass <live>");
    EXPECT_EQ ((juce::int64) read["Count"], -5000000000LL);
    EXPECT_DOUBLE_EQ ((double) read["Ratio"], 0.25);
    // The type is checked as well as the value, since a number 1 would also convert to true.
    EXPECT_TRUE (read["Yes"].isBool() && (bool) read["Yes"]);
    EXPECT_TRUE (read["No"].isBool() && ! (bool) read["No"]);
    ASSERT_NE (read["Bytes"].getBinaryData(), nullptr);
    EXPECT_EQ (*read["Bytes"].getBinaryData(), bytes);

    const auto* list = read["List"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 3);
    EXPECT_EQ ((*list)[0]["choiceIdentifier"].toString(), "com.quelm.pelorin.vst2");
    EXPECT_EQ ((int) (*list)[0]["attributeSetting"], 0);
    EXPECT_EQ ((*list)[1].toString(), "two");
    EXPECT_EQ ((int) (*list)[2], 3);
}

TEST (PropertyList, LineEndingsAreTheCallers)
{
    juce::Array<juce::var> choices { juce::var ("a") };
    const auto text = PropertyList::toXml (choices, "\r\n");

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE plist"));
    EXPECT_TRUE (text.endsWith ("</plist>\r\n"));
    // With every CR LF pair taken out, any CR or LF still found would be a lone one.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends in CR LF";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1);
}

TEST (PropertyList, ReadsWhatOtherToolsWrite)
{
    const auto value = PropertyList::parse (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>CFBundleShortVersionString</key>\n"
        "\t<string>  1.2.0 </string>\n"
        "\t<key>Data</key>\n"
        "\t<data>\n\tAAH+/w==\n\t</data>\n"
        "\t<key>Built</key>\n"
        "\t<date>2024-05-01T10:00:00Z</date>\n"
        "\t<key>Escaped</key>\n"
        "\t<string>a &amp; b</string>\n"
        "</dict>\n"
        "</plist>\n");

    ASSERT_TRUE (value.isObject());
    // Spaces inside a string belong to the value and are not trimmed.
    EXPECT_EQ (value["CFBundleShortVersionString"].toString(), "  1.2.0 ");
    ASSERT_NE (value["Data"].getBinaryData(), nullptr);
    // Eight base64 characters, two of them padding, carry four bytes; the line breaks and tabs
    // around them do not count.
    EXPECT_EQ (value["Data"].getBinaryData()->getSize(), 4u);
    // A date is handed over as its text, not as a time.
    EXPECT_EQ (value["Built"].toString(), "2024-05-01T10:00:00Z");
    EXPECT_EQ (value["Escaped"].toString(), "a & b");
}

TEST (PropertyList, RejectsWhatIsNoPropertyList)
{
    // In turn: nothing at all, no markup, elements left open, a dict without keys, and two values
    // where a plist holds one.
    for (const auto* text : { "", "not xml", "<plist><dict><key>a</key>", "<plist><dict><string>x</string><string>y</string></dict></plist>",
             "<plist><string>a</string><string>b</string></plist>" })
        EXPECT_TRUE (PropertyList::parse (text).isVoid()) << text;

    // A missing file gives the same void value as a bad one, so the result alone does not tell
    // them apart.
    EXPECT_TRUE (PropertyList::readFile (juce::File ("/no/such/Info.plist")).isVoid());
}

TEST (PropertyList, HostileTextIsRefusedAtOnce)
{
    const std::string header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::string deep;
    // None of these is closed. A reader that went one call deeper for each level would run out of
    // stack long before the end.
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";

    struct Case
    {
        const char* what;
        // Raw bytes rather than a juce::String, because some cases are not valid UTF-8.
        std::string bytes;
    };

    const Case cases[] = {
        // JUCE's parser never returns on these, growing until memory runs out.
        { "processing instruction inside an element", "<plist><?x?>b</plist>" },
        { "the same inside an array", "<plist><array><?x?>b</array></plist>" },
        { "text beside the values of a dictionary", "<plist><dict>b<key>k</key><true/></dict></plist>" },
        { "bytes that are no UTF-8", header + "<plist><string>/\xF0/x</string></plist>" },
        { "an encoding declaration that lies", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xE9</string></plist>" },
        { "entities that expand a billion times",
            header + "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><plist><string>&c;&c;&c;</string></plist>" },
        { "an external entity", header + "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>" },
        { "nesting far too deep", header + "<plist>" + deep },
        { "a character reference to zero", "<plist><string>&#0;</string></plist>" },
        { "an integer beyond 64 bits", "<plist><integer>123456789012345678901</integer></plist>" },
        { "an integer with garbage", "<plist><integer>12abc</integer></plist>" },
        { "a real with an exponent beyond any double", "<plist><real>1e99999999999</real></plist>" },
        { "text after the document", "<plist><true/></plist><plist><false/></plist>" },
    };

    testing_support::TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp / "Info.plist";
        // Written byte for byte, so that readFile itself has to deal with the broken encodings.
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE (PropertyList::readFile (file).isVoid());
    }

    // Expat reads processing instructions as XML allows them: they are no part of a value.
    EXPECT_EQ (PropertyList::parse ("<plist><string>a<?x?>b</string></plist>").toString(), "ab");

    // The limits leave every ordinary value alone.
    const auto value = PropertyList::parse ("<plist><dict><key>min</key><integer>-9223372036854775808</integer>"
                                            "<key>real</key><real>-1.5e300</real><key>blank</key><string> </string>"
                                            "<key>x</key><string>&#x263A;</string></dict></plist>");
    ASSERT_TRUE (value.isObject());
    // The smallest 64-bit integer has no positive counterpart, so reading its digits first and
    // negating them afterwards would overflow.
    EXPECT_EQ ((juce::int64) value["min"], std::numeric_limits<juce::int64>::min());
    EXPECT_DOUBLE_EQ ((double) value["real"], -1.5e300);
    // A string of blanks only is still a value, not indentation to be dropped.
    EXPECT_EQ (value["blank"].toString(), " ");
    // The character reference U+263A is E2 98 BA in UTF-8.
    EXPECT_EQ (value["x"].toString(), juce::String (juce::CharPointer_UTF8 ("\xE2\x98\xBA")));
}

namespace
{
// Processor time of the calling thread, so waiting and the work of other processes do not count.
double plThreadSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

std::string plRepeated (const std::string& part, int count)
{
    std::string text;
    text.reserve (part.size() * (size_t) count);

    for (int i = 0; i < count; ++i)
        text += part;

    return text;
}
} // namespace

// JUCE appends an element's child by walking to its last one, looks for an
// attribute among the element's others before it adds one, and keeps every
// key and attribute name in one sorted pool: read as they came, wide
// elements, dicts and attribute lists would cost the square of their number.
TEST (PropertyList, WideDocumentsCostWhatTheirBytesCost)
{
    constexpr int count = 100000;
    std::string keys, attributes;

    // Counting down puts k99999 first and k0 last, which the final check relies on to cut off a
    // short tail.
    for (int i = count; --i >= 0;)
    {
        keys += "<key>k" + std::to_string (i) + "</key><true/>";
        attributes += " a" + std::to_string (i) + "=\"\"";
    }

    struct Case
    {
        const char* what;
        std::string text;
        // Whether a value is expected. The wide array is read, while the dict and the attribute
        // list of the same count are refused, and all three must be quick.
        bool read;
    };

    const Case cases[] = {
        { "an array of many values", "<plist><array>" + plRepeated ("<true/>", count) + "</array></plist>", true },
        { "a dict of many keys", "<plist><dict>" + keys + "</dict></plist>", false },
        { "an element of many attributes", "<plist><true" + attributes + "/></plist>", false },
    };

    // The same values in arrays of a hundred each.
    const auto grouped = "<plist><array>" + plRepeated ("<array>" + plRepeated ("<true/>", 100) + "</array>", count / 100) + "</array></plist>";
    // 1000 arrays of 100 values make the same 100000 values, without any one element being wide.
    const auto referenceText = juce::String::fromUTF8 (grouped.data(), (int) grouped.size());
    auto before = plThreadSeconds();
    // Asserted because a reference that was refused early would be far too short to measure
    // against.
    ASSERT_TRUE (PropertyList::parse (referenceText).isArray());
    const auto reference = plThreadSeconds() - before;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Converted before the clock is read, so only the parsing is timed.
        const auto text = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());
        before = plThreadSeconds();
        const auto value = PropertyList::parse (text);
        const auto seconds = plThreadSeconds() - before;

        EXPECT_EQ (value.isVoid(), ! c.read);
        // The factor has to cover longer text too: a dict entry takes up to 24 bytes against 7 for
        // a bare value, so the dict is over three times the reference in length. A cost that grew
        // with the square would go far beyond six.
        EXPECT_LT (seconds, 6 * reference) << seconds << " s against " << reference << " s";
    }

    // What real files hold is read as before.
    const auto dict = PropertyList::parse ("<plist version=\"1.0\"><dict>" + juce::String (keys.substr (keys.find ("<key>k99</key>"))) + "</dict></plist>");
    // The tail from k99 on holds 100 keys, few enough for the dict to be read.
    ASSERT_TRUE (dict.isObject());
    EXPECT_TRUE ((bool) dict["k0"]);
}
