/*
 * Checks the scanner against literal JSON texts. One test cuts the member urls out of an object
 * and compares both the remaining text and the cut value character by character, so the original
 * spacing counts. The other collects an object's string members through a callback and compares
 * the decoded UTF-8. Both tests also pass in malformed texts, which must make the scanner return
 * false.
 */
#include "support/JsonScanner.h"

#include <gtest/gtest.h>

#include <map>

using Quelm::JsonScanner;

TEST (JsonScanner, CutsOneTopLevelMemberOutOfTheText)
{
    struct Case
    {
        const char* json;
        const char* expected; // nullptr: not found, text unchanged
        const char* member;
    };

    // The first four rows place the member in the middle, last, first and alone, since the comma
    // to drop differs: a last member takes the comma before it, a first one the comma after. A key
    // spelt with an escape still matches, while a nested key or a string value equal to urls does
    // not.
    const Case cases[] = {
        { R"({"a": 1, "urls": {"1": "x,}]\"y"}, "files": [{"NAME": "n"}]})", R"({"a": 1, "files": [{"NAME": "n"}]})", R"({"1": "x,}]\"y"})" },
        { R"({"files": [], "urls": {"2": "z"}})", R"({"files": []})", R"({"2": "z"})" },
        { R"( { "urls" : { "3" : [1, {"b": "}"}] } , "total_length": 4 } )", R"( { "total_length": 4 } )", R"({ "3" : [1, {"b": "}"}] })" },
        { R"({"urls": {}})", R"({})", R"({})" },
        { R"({"\u0075rls": 7, "b": 2})", R"({"b": 2})", "7" },
        { R"({"files": {"urls": {}}, "x": "urls"})", nullptr, "" },
        { R"({"a": 1, "urls": {"1": "unterminated)", nullptr, "" },
        { R"({"a": , "urls": 1})", nullptr, "" },
        { R"(["urls", 1])", nullptr, "" },
        { "", nullptr, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const juce::String json (juce::CharPointer_UTF8 (c.json));

        juce::String rest;
        std::string member;
        EXPECT_EQ (JsonScanner::extractTopLevelMember (json, "urls", rest, member), c.expected != nullptr);
        EXPECT_EQ (rest, c.expected != nullptr ? juce::String (juce::CharPointer_UTF8 (c.expected)) : json);
        EXPECT_EQ (member, c.member);
        EXPECT_EQ (JsonScanner::removeTopLevelMember (json, "urls"), rest);

        // What is left still reads as the same object less the member.
        if (c.expected != nullptr)
        {
            // Both sides go through the same parser and writer, so spacing cannot matter here. The
            // check needs an object at the top; for the array row getDynamicObject would give
            // null.
            auto whole = juce::JSON::parse (json);
            whole.getDynamicObject()->removeProperty ("urls");
            EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (rest)), juce::JSON::toString (whole));
        }
    }
}

TEST (JsonScanner, ReadsStringMembersWithEscapesDecoded)
{
    std::map<std::string, std::string> members;
    const auto collect = [&members] (const std::string& key, const std::string& value)
    {
        members[key] = value;
    };

    EXPECT_TRUE (JsonScanner::forEachStringMember (
        R"( { "1" : "https:\/\/h\/a b" , "2":"q\"\\\n\t", "3": "\u00e9\u20ac\ud83c\udfb9" } )", collect));

    // The last value joins a surrogate pair: 0x10000 + (0x3c << 10) + 0x3b9 is U+1F3B9, four bytes
    // in UTF-8.
    const std::map<std::string, std::string> expected {
        { "1", "https://h/a b" },
        { "2", "q\"\\\n\t" },
        { "3", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9" },
    };
    EXPECT_EQ (members, expected);

    members.clear();
    EXPECT_TRUE (JsonScanner::forEachStringMember ("{ }", collect));
    EXPECT_TRUE (members.empty());

    for (const char* bad : { R"({"1": 2})", R"({"1": "a",})", R"({"1": "a"} x)", R"({"1": "\ud800"})", R"({"1": "\udc00x"})",
             R"({"1": "\x"})", "{\"1\": \"a\nb\"}", R"({"1" "a"})", R"(["a"])", "" })
    {
        SCOPED_TRACE (bad);
        // The callback drops its arguments, so nothing is said about members handed over before
        // the bad spot.
        EXPECT_FALSE (JsonScanner::forEachStringMember (bad, [] (const std::string&, const std::string&) {}));
    }
}
