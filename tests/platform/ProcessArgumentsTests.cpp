/*
 * Checks that an option's value is overwritten where it lies among the arguments, while the
 * program can still read it from a copy. The first test calls the hiding function on blocks it
 * lays out itself; the second builds the object, whose constructor both copies and hides.
 */
#include <gtest/gtest.h>

#include "platform/ProcessArguments.h"

#include <string>
#include <vector>

TEST (ProcessArguments, TheValueAfterTheOptionIsOverwrittenInPlace)
{
    struct Case
    {
        std::vector<std::string> arguments, expected;
        // How many values are overwritten, not how many options are found: an option in last place
        // counts 0.
        int hidden;
    };
    // The length is kept: the 11 characters of "s3cret pass" become eleven x.
    const Case cases[] = {
        { { "ardeno", "--install_all", "--password", "s3cret pass", "--username", "u" },
            { "ardeno", "--install_all", "--password", "xxxxxxxxxxx", "--username", "u" }, 1 },
        { { "ardeno", "--password", "a", "--password", "bb" }, { "ardeno", "--password", "x", "--password", "xx" }, 2 },
        { { "ardeno", "--password" }, { "ardeno", "--password" }, 0 },                   // no value to hide
        { { "--password", "name" }, { "--password", "name" }, 0 },                       // the program's own name
        { { "ardeno", "--passwords", "kept" }, { "ardeno", "--passwords", "kept" }, 0 }, // only the exact option
    };

    for (auto& c : cases)
    {
        // Laid out as the kernel lays them out: one block, each ended by a zero byte.
        std::string block;
        // Offsets rather than pointers, since the block may move while it grows. Pointers are
        // taken once it is complete.
        std::vector<size_t> starts;
        for (auto& a : c.arguments)
        {
            starts.push_back (block.size());
            block += a;
            block += '\0';
        }
        std::vector<const char*> argv;
        for (auto start : starts)
            argv.push_back (block.data() + start);

        EXPECT_EQ (platform::ProcessArguments::hideValueOf ("--password", (int) argv.size(), argv.data()), c.hidden);

        std::vector<std::string> after;
        for (auto* a : argv)
            after.emplace_back (a);
        EXPECT_EQ (after, c.expected);
    }
}

TEST (ProcessArguments, TheProgramReadsACopyMadeBeforeTheValueIsHidden)
{
    // The length is given because the text holds zero bytes: 7 + 11 + 7 = 25, so the words start
    // at 0, 7 and 18.
    std::string block ("ardeno\0--password\0s3cret\0", 25);
    char* argv[] = { block.data(), block.data() + 7, block.data() + 18, nullptr };

    platform::ProcessArguments arguments (3, argv, "--password");

    EXPECT_EQ (std::string (argv[2]), "xxxxxx");
    ASSERT_EQ (arguments.count(), 3);
    EXPECT_EQ (std::string (arguments.values()[0]), "ardeno");
    EXPECT_EQ (std::string (arguments.values()[2]), "s3cret");
    // The copy ends in a null pointer, as argv does.
    EXPECT_EQ (arguments.values()[3], nullptr);
}
