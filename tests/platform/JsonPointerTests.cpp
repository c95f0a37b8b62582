/*
 * Reads and writes JSON values by slash-separated pointers, and parses JSON that carries comments,
 * mostly from tables of cases. Documents and expected values are JSON text that JUCE parses, and
 * results are compared as printed text, because juce::var compares objects by identity and not by
 * content. The read cases share one fixed document, while each write case brings its own text for
 * before and after. Two tests outside the tables pass pointers of malformed bytes and expect no
 * tokens, no value and an unchanged document.
 */
#include <gtest/gtest.h>

#include "platform/JsonPointer.h"
#include "platform/JsonWithComments.h"

namespace
{

juce::var parsePointerJson (const char* json)
{
    // fromString takes a bare value such as "true" or "5" at the top level, which the tables need;
    // JSON::parse accepts only an object or an array. Text that does not parse gives a void value,
    // which prints as null, so a typing error in a case can pass for null.
    return juce::JSON::fromString (juce::String::fromUTF8 (json));
}

juce::String dump (const juce::var& v)
{
    // Members print in the order in which they were added, so an expected text must list them in
    // the same order as the result. The flag puts everything on one line.
    return juce::JSON::toString (v, true);
}

// Three names hold the characters that pointers escape, "/" and "~", so they can only be reached
// through "~1" and "~0".
const char* const jsonPointerDocument = R"({
    "formats": { "vst3": true, "au": false },
    "a/b": 1,
    "m~n": 2,
    "~1": 3,
    "list": [ "x", "y", "z" ],
    "nothing": null,
    "five": 5,
    "nested": { "rows": [ { "name": "first" } ] }
})";

struct GetCase
{
    const char* pointer;
    bool found;       // false: the pointer names nothing, the caller's default applies
    const char* json; // the value found, as JSON text
};

// GoogleTest prints a parameter with this when a case fails. It must stay in the namespace of
// GetCase to be found by argument-dependent lookup.
std::ostream& operator<< (std::ostream& os, const GetCase& c) { return os << '"' << c.pointer << '"'; }

class JsonPointerGet : public ::testing::TestWithParam<GetCase>
{
};

TEST_P (JsonPointerGet, FindsWhatThePointerNames)
{
    const auto& c = GetParam();
    const auto result = platform::JsonPointer::get (parsePointerJson (jsonPointerDocument), c.pointer);

    // Stops here on a mismatch, so that the dereference below never meets an empty optional.
    ASSERT_EQ (result.has_value(), c.found) << c.pointer;

    // A case that finds nothing leaves its json text empty, and that text is not parsed.
    if (c.found)
    {
        EXPECT_EQ (dump (*result), dump (parsePointerJson (c.json))) << c.pointer;
    }
}

// The order of unescaping decides "/~01": replacing "~1" first finds none in "~01", and "~0" then
// gives the name "~1". The other way round, "~01" would become "~1" and then "/", which is no
// member. An optional that holds null is still a found value, so "/nothing" is expected as found
// while "/formats/aax" is not.
INSTANTIATE_TEST_SUITE_P (Table, JsonPointerGet, ::testing::Values (GetCase { "/formats/vst3", true, "true" }, GetCase { "/formats/au", true, "false" }, GetCase { "/formats", true, R"({ "vst3": true, "au": false })" }, GetCase { "/formats/aax", false, "" }, GetCase { "/missing/deeper", false, "" }, GetCase { "/a~1b", true, "1" }, // "~1" is "/"
                                                     GetCase { "/m~0n", true, "2" },                                                                                                                                                                                                                                                        // "~0" is "~"
                                                     GetCase { "/~01", true, "3" },                                                                                                                                                                                                                                                         // "~1" first, so "~01" is the name "~1"
                                                     GetCase { "/a/b", false, "" },                                                                                                                                                                                                                                                         // a slash splits tokens
                                                     GetCase { "/list/0", true, R"("x")" }, GetCase { "/list/2", true, R"("z")" }, GetCase { "/list/3", false, "" }, GetCase { "/list/-", false, "" },                                                                                                                                      // just past the end names nothing
                                                     GetCase { "/list/01", false, "" },                                                                                                                                                                                                                                                     // leading zero: no valid index
                                                     GetCase { "/list/-1", false, "" }, GetCase { "/list/x", false, "" }, GetCase { "/nested/rows/0/name", true, R"("first")" }, GetCase { "/five/deeper", false, "" },                                                                                                                     // a number has no members
                                                     GetCase { "/nothing", true, "null" },                                                                                                                                                                                                                                                  // present but null: an empty value
                                                     GetCase { "", false, "" }, GetCase { "formats", true, "null" }                                                                                                                                                                                                                         // no leading slash: an empty value, not the default
                                                     ));

// In each case that fails, after repeats before: a refused write must leave no trace, not even
// parents made on the way.
struct SetCase
{
    const char* before;
    const char* pointer;
    const char* value;
    bool succeeds;
    const char* after; // the whole document afterwards
};

std::ostream& operator<< (std::ostream& os, const SetCase& c) { return os << c.before << " \"" << c.pointer << "\""; }

class JsonPointerSet : public ::testing::TestWithParam<SetCase>
{
};

TEST_P (JsonPointerSet, ChangesOnlyWhatThePointerNames)
{
    const auto& c = GetParam();
    auto root = parsePointerJson (c.before);

    // An expectation and not an assertion, so that the document is compared as well when the
    // returned result is wrong.
    EXPECT_EQ (platform::JsonPointer::set (root, c.pointer, parsePointerJson (c.value)), c.succeeds) << c.pointer;
    EXPECT_EQ (dump (root), dump (parsePointerJson (c.after))) << c.pointer;
}

// Missing or null parents become objects, but a number or a string in the way is not replaced.
// With three elements in the list, index 3 appends just as "-" does, while index 7 would leave a
// gap and fails. "/l/-/k" appends a new object and puts k into it. "/a//b" fails at its empty
// second token, and the document must still be {} without an "a".
INSTANTIATE_TEST_SUITE_P (Table, JsonPointerSet, ::testing::Values (SetCase { "{}", "/formats/vst3", "false", true, R"({ "formats": { "vst3": false } })" }, SetCase { "{}", "/x/y/z", "1", true, R"({ "x": { "y": { "z": 1 } } })" }, SetCase { R"({ "a": null })", "/a/b", "1", true, R"({ "a": { "b": 1 } })" }, SetCase { R"({ "a": 5 })", "/a/b", "1", false, R"({ "a": 5 })" }, SetCase { R"({ "a": "t" })", "/a/b/c", "1", false, R"({ "a": "t" })" }, SetCase { R"({ "a": 5 })", "/a", R"("s")", true, R"({ "a": "s" })" }, SetCase { "{}", "/a~1b", "1", true, R"({ "a/b": 1 })" }, SetCase { "{}", "/m~0n", "1", true, R"({ "m~n": 1 })" }, SetCase { R"({ "l": [1,2,3] })", "/l/-", "4", true, R"({ "l": [1,2,3,4] })" }, SetCase { R"({ "l": [1,2,3] })", "/l/3", "4", true, R"({ "l": [1,2,3,4] })" }, SetCase { R"({ "l": [1,2,3] })", "/l/1", "9", true, R"({ "l": [1,9,3] })" }, SetCase { R"({ "l": [1,2,3] })", "/l/7", "4", false, R"({ "l": [1,2,3] })" }, SetCase { R"({ "l": [1,2,3] })", "/l/01", "4", false, R"({ "l": [1,2,3] })" }, SetCase { R"({ "l": [1,2,3] })", "/l/x", "4", false, R"({ "l": [1,2,3] })" }, SetCase { R"({ "l": [{}] })", "/l/0/k", "1", true, R"({ "l": [{ "k": 1 }] })" }, SetCase { R"({ "l": [] })", "/l/-/k", "1", true, R"({ "l": [{ "k": 1 }] })" }, SetCase { R"({ "l": [1] })", "/l/0/k", "1", false, R"({ "l": [1] })" }, SetCase { "{}", "/a//b", "1", false, "{}" }, // no empty member names
                                                     SetCase { "{}", "", "1", false, "{}" }, SetCase { "{}", "a", "1", false, "{}" }));

// A null member below the root turns into an object when something is set beneath it; a void root
// does not, and stays void.
TEST (JsonPointer, SetOnANonContainerRootFails)
{
    juce::var nothing;
    EXPECT_FALSE (platform::JsonPointer::set (nothing, "/a", 1));
    EXPECT_TRUE (nothing.isVoid());
}

TEST (JsonPointer, APointerOfBytesThatAreNoTextNamesNothing)
{
    // As a token split would meet it: a lead byte whose continuation bytes are missing.
    const char bytes[] = "/\xF0/x";
    // The range is four bytes, the slash, 0xF0, a slash and x, without the closing null. 0xF0
    // announces a sequence of four bytes, but only two follow it, and neither is a continuation
    // byte.
    const juce::String pointer (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + 4));
    auto root = parsePointerJson (jsonPointerDocument);

    EXPECT_FALSE (platform::JsonPointer::get (root, pointer).has_value());
    EXPECT_FALSE (platform::JsonPointer::set (root, pointer, 1));
    EXPECT_TRUE (platform::JsonPointer::splitTokens (pointer).isEmpty());
    EXPECT_EQ (dump (root), dump (parsePointerJson (jsonPointerDocument)));
}

TEST (JsonPointer, APointerOfOverlongFormsIsRefusedWithNothingWrittenPastItsEnd)
{
    // Overlong four-byte forms that JUCE takes for UTF-8 and counts a byte
    // short for each: a substring of them overflows its buffer.
    std::string bytes ("/list/1");

    // The size adds up to 7 for "/list/1", 12 rounds of 8 bytes and 5 at the end, which makes 108.
    for (int i = 0; i < 12; ++i)
        bytes += "\xF0\x8C\x8B\x93\xDD\x96\xDD\x84";

    // The last slash closes the long run, so that it stands as a whole token between two slashes.
    bytes += "\xF0\x8C\x8B\x93/";
    ASSERT_EQ (bytes.size(), 108u);

    const juce::String pointer (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    // The list has an element 1, so a pointer cut short after "/list/1" would find a value and
    // could overwrite it. Only refusing the whole pointer passes the checks below.
    auto root = parsePointerJson (R"({ "list": [0, 1] })");

    EXPECT_TRUE (platform::JsonPointer::splitTokens (pointer).isEmpty());
    EXPECT_FALSE (platform::JsonPointer::get (root, pointer).has_value());
    EXPECT_FALSE (platform::JsonPointer::set (root, pointer, 1));
    EXPECT_EQ (dump (root), dump (parsePointerJson (R"({ "list": [0, 1] })")));
}

struct CommentCase
{
    const char* text;
    const char* json;
};

std::ostream& operator<< (std::ostream& os, const CommentCase& c) { return os << c.text; }

class JsonComments : public ::testing::TestWithParam<CommentCase>
{
};

TEST_P (JsonComments, ParseAsIfTheCommentsWereAbsent)
{
    const auto& c = GetParam();
    // The expected text has no comments and goes through JUCE's own parser, so both sides meet as
    // printed values.
    EXPECT_EQ (dump (platform::JsonWithComments::parse (juce::String::fromUTF8 (c.text))), dump (parsePointerJson (c.json))) << c.text;
}

// Comment marks inside a string belong to the string, and an escaped quote does not end it: in
// "say \"//hi\"" the slashes stay, while "// gone" after the closing quote is dropped. A line
// comment ends at the newline, so the comma on the next line still counts, or at the end of the
// text when no newline follows.
INSTANTIATE_TEST_SUITE_P (Table, JsonComments, ::testing::Values (CommentCase { "{ \"a\": 1 // note\n, \"b\": 2 }", R"({ "a": 1, "b": 2 })" }, CommentCase { "/* head */ { \"a\": /* x */ 1 }", R"({ "a": 1 })" }, CommentCase { R"({ "url": "http://host/a" })", R"({ "url": "http://host/a" })" }, CommentCase { R"({ "s": "/* kept */", "t": "a // b" })", R"({ "s": "/* kept */", "t": "a // b" })" }, CommentCase { R"({ "q": "say \"//hi\"" // gone)"
                                                                                                                                                                                                                                                                                                                                                                                                                         "\n}",
                                                                                                                                                                                                                                                                                                                                                                                                               R"({ "q": "say \"//hi\"" })" },
                                                   CommentCase { "{ \"k\": \"\xc3\xa9\" /* caf\xc3\xa9 */ }", "{ \"k\": \"\xc3\xa9\" }" }, CommentCase { "[1, 2] // done", "[1, 2]" }));

} // namespace
