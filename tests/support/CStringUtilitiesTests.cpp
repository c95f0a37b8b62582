/*
 * Pins down the C string helpers on ordinary, empty, null and oversized input. The tests call them
 * on literals or small local buffers; splitString mostly goes through a local wrapper, which
 * copies the pieces out and frees the array. The answer to a null argument differs by helper: some
 * return null, some zero, and some leave the destination as it was.
 */
#include <gtest/gtest.h>

#include "support/CStringUtilities.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Quelm;

namespace
{
std::vector<std::string> split (char separator, const char* text)
{
    std::vector<std::string> pieces;
    auto** array = splitString (separator, text);
    // The marker keeps a null result apart from an array without pieces, which gives an empty
    // vector.
    if (array == nullptr)
        return { "<null>" };
    // The array carries no count; a null pointer ends it.
    for (auto** entry = array; *entry != nullptr; ++entry)
        pieces.emplace_back (*entry);
    freeStringArray (array);
    return pieces;
}

using Pieces = std::vector<std::string>;
} // namespace

TEST (CStringUtilities, SplitStringDropsEmptyPieces)
{
    EXPECT_EQ (split (',', "a,,b,"), (Pieces { "a", "b" }));
    EXPECT_EQ (split (',', ",a,b,c"), (Pieces { "a", "b", "c" }));
    EXPECT_EQ (split (',', "abc"), (Pieces { "abc" }));
    // An empty text still gives one empty piece, while a text of separators alone gives none.
    EXPECT_EQ (split (',', ""), (Pieces { "" }));
    EXPECT_EQ (split (',', ",,,"), (Pieces {}));
    EXPECT_EQ (split ('\0', "a,b"), (Pieces { "a,b" }));
    EXPECT_EQ (splitString (',', nullptr), nullptr);
    freeStringArray (nullptr);
}

TEST (CStringUtilities, CopiesAndLengths)
{
    auto* copy = duplicateString ("text");
    ASSERT_NE (copy, nullptr);
    EXPECT_STREQ (copy, "text");
    std::free (copy);
    EXPECT_EQ (duplicateString (nullptr), nullptr);

    char buffer[8];
    // The filler is not zero, so the terminator at index 7 has to come from the copy: seven
    // characters and one zero fill the eight bytes.
    std::memset (buffer, 'z', sizeof (buffer));
    EXPECT_STREQ (copyStringBounded (buffer, "a long text", sizeof (buffer)), "a long ");
    EXPECT_STREQ (copyStringBounded (buffer, "ab", sizeof (buffer)), "ab");
    EXPECT_EQ (buffer[7], 0);
    EXPECT_STREQ (copyStringBounded (buffer, nullptr, sizeof (buffer)), "");

    EXPECT_STREQ (copyString (buffer, "xyz"), "xyz");
    EXPECT_STREQ (copyString (buffer, nullptr), "xyz");
    EXPECT_EQ (copyString (nullptr, "xyz"), nullptr);

    EXPECT_EQ (stringLengthBounded ("hello", 10), 5u);
    EXPECT_EQ (stringLengthBounded ("hello", 3), 3u);
    EXPECT_EQ (stringLengthBounded ("hello", 0), 0u);
    EXPECT_EQ (stringLengthBounded ("", 10), 0u);
    EXPECT_EQ (stringLengthBounded (nullptr, 10), 0u);
}

TEST (CStringUtilities, InPlaceMappings)
{
    // An array and not a pointer to a literal, because the helpers write into it; each call goes
    // on from the previous result.
    char path[] = "C:\\Users\\Me\\file.txt";
    EXPECT_STREQ (toForwardSlashes (path), "C:/Users/Me/file.txt");
    EXPECT_STREQ (replaceCharsWithUnderscore (path, ":/."), "C__Users_Me_file_txt");
    EXPECT_STREQ (replaceChar (path, '_', '-'), "C--Users-Me-file-txt");
    EXPECT_STREQ (toUpperCase (path), "C--USERS-ME-FILE-TXT");
    EXPECT_STREQ (toLowerCase (path), "c--users-me-file-txt");

    // The literal is split because a hex escape takes in every hex digit that follows, and "e" is
    // one.
    char utf8[] = "Gr\xc3\xbc\xc3\x9f"
                  "e"; // only ASCII letters change
    EXPECT_STREQ (toUpperCase (utf8), "GR\xc3\xbc\xc3\x9f"
                                      "E");

    EXPECT_EQ (toForwardSlashes (nullptr), nullptr);
    EXPECT_EQ (toUpperCase (nullptr), nullptr);
    EXPECT_EQ (replaceChar (nullptr, 'a', 'b'), nullptr);
    EXPECT_EQ (replaceCharsWithUnderscore (nullptr, "a"), nullptr);
}

TEST (CStringUtilities, GetBaseName)
{
    char name[64];
    EXPECT_STREQ (getBaseName (name, sizeof (name), "dir/sub/file.tar.gz"), "file.tar");
    EXPECT_STREQ (getBaseName (name, sizeof (name), "C:\\dir\\file.txt"), "file");
    EXPECT_STREQ (getBaseName (name, sizeof (name), "a\\b/c.d"), "b/c"); // a backslash wins
    EXPECT_STREQ (getBaseName (name, sizeof (name), "plain"), "plain");
    // A dot before the last separator belongs to a folder and does not start an extension.
    EXPECT_STREQ (getBaseName (name, sizeof (name), "dir.d/noext"), "noext");

    // Four characters and the terminator fit, so "longname" is cut to "long".
    char small[5];
    EXPECT_STREQ (getBaseName (small, sizeof (small), "/x/longname.txt"), "long");

    std::strcpy (name, "kept");
    EXPECT_STREQ (getBaseName (name, sizeof (name), nullptr), "kept");
    EXPECT_EQ (getBaseName (nullptr, 10, "a/b"), nullptr);
}

TEST (CStringUtilities, FindNthCharAndReadField)
{
    const char* text = "a,b,c";
    // These compare addresses and not text; n counts from 1, so 0 finds nothing.
    EXPECT_EQ (findNthChar (text, ',', 1), text + 1);
    EXPECT_EQ (findNthChar (text, ',', 2), text + 3);
    EXPECT_EQ (findNthChar (text, ',', 3), nullptr);
    EXPECT_EQ (findNthChar (text, ',', 0), nullptr);
    EXPECT_EQ (findNthChar (nullptr, ',', 1), nullptr);

    const char* line = "first field;second_field";
    char field[32];
    // Blanks become underscores, and the result points past the separator: "first field" takes
    // indices 0 to 10, the semicolon is 11, the next field starts at 12.
    auto* next = readField (field, sizeof (field), line, ';', ' ', '_');
    EXPECT_STREQ (field, "first_field");
    EXPECT_EQ (next, line + 12);

    next = readField (field, sizeof (field), next, ';', '_', ' ');
    EXPECT_STREQ (field, "second field");
    EXPECT_EQ (*next, 0);

    char tiny[4];
    // The field is cut to three characters, yet reading goes on to the separator, so the next
    // field is still found.
    next = readField (tiny, sizeof (tiny), "abcdef;g", ';', 'x', 'y');
    EXPECT_STREQ (tiny, "abc");
    EXPECT_STREQ (next, "g");

    EXPECT_EQ (readField (nullptr, 4, line, ';', 'a', 'b'), line);
}

TEST (CStringUtilities, ContainsNoCase)
{
    const char* text = "Path/To/FILE/to/end";
    EXPECT_EQ (containsNoCase (text, "to/"), text + 5);
    EXPECT_EQ (containsNoCaseLast (text, "TO/"), text + 13);
    EXPECT_EQ (containsNoCase (text, "file"), text + 8);
    EXPECT_EQ (containsNoCase (text, "missing"), nullptr);
    EXPECT_EQ (containsNoCaseLast (text, "missing"), nullptr);
    EXPECT_EQ (containsNoCase (text, nullptr), nullptr);

    // Text longer than 255 characters is searched to its end.
    const std::string longText = std::string (400, 'x') + "Needle";
    EXPECT_NE (containsNoCase (longText.c_str(), "NEEDLE"), nullptr);
}

TEST (CStringUtilities, Numbers)
{
    EXPECT_EQ (parseUInt ("1234abc"), 1234u);
    EXPECT_EQ (parseUInt ("abc"), 0u);
    EXPECT_EQ (parseUInt ("\xc3\xa9"
                          "12"),
        0u);
    EXPECT_EQ (parseUInt ("4294967297"), 1u); // wraps at 32 bits
    EXPECT_EQ (parseUInt (nullptr), 0u);

    EXPECT_EQ (parseUInt64 ("9876543210123"), 9876543210123LL);
    EXPECT_EQ (parseUInt64 ("18446744073709551617"), 1);

    EXPECT_EQ (parseHex ("1F"), 31u);
    EXPECT_EQ (parseHex ("0x1F"), 31u);
    // A colon between digits is skipped and does not end the number.
    EXPECT_EQ (parseHex ("de:ad"), 0xDEADu);
    EXPECT_EQ (parseHex ("xyz"), 0u);
    EXPECT_EQ (parseHex (nullptr), 0u);

    EXPECT_EQ (hashStringNoCase (""), 5381u);
    // One round is the hash times 33 plus the character: 177573 + 97 = 177670. The 'a' goes in as
    // it stands, so case is folded to lower.
    EXPECT_EQ (hashStringNoCase ("a"), 5381u * 33u + 'a');
    EXPECT_EQ (hashStringNoCase ("Hello World"), hashStringNoCase ("hello world"));
    EXPECT_NE (hashStringNoCase ("hello"), hashStringNoCase ("world"));
}
