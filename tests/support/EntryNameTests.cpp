/*
 * Compares EntryName::findBelow with JUCE's own directory iterator on a tree of hidden, nested,
 * linked and non-ASCII names, then adds names that are not valid UTF-8. The two must agree on the
 * ordinary tree. The bad names must be left out of the result, with one warning logged for each,
 * while everything else is still found.
 */
#include <gtest/gtest.h>

#include "platform/Descriptor.h"
#include "platform/LogText.h"
#include "support/EntryName.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::StringArray entryNameRelative (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray paths;

    for (const auto& file : files)
        paths.add (file.getRelativePathFrom (root));

    return paths;
}

void entryNameMakeFile (const std::string& path)
{
    // Goes through open() with raw bytes, as some of the names are not text that a juce::File
    // should carry. O_EXCL makes a name that is already there a failure.
    const platform::Descriptor made (::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE (made.isValid()) << path;
}
} // namespace

TEST (EntryName, FindsWhatJucesIteratorFindsButLeavesOutNamesThatAreNoText)
{
    const testing_support::TempFolder temp;
    const auto root = temp.get();
    const auto top = root.getFullPathName().toStdString();

    // Parents come before their children, since mkdir makes only one level.
    for (const auto* folder : { "/sub", "/sub/.h", "/sub/deeper" })
        ASSERT_EQ (::mkdir ((top + folder).c_str(), 0755), 0);

    for (const auto* file : { "/a.txt", "/.hidden", "/...", "/sub/b.txt", "/sub/.h/c", "/sub/deeper/d", "/caf\xC3\xA9 \xF0\x9F\x8E\xB9.txt" })
        ASSERT_NO_FATAL_FAILURE (entryNameMakeFile (top + file));

    ASSERT_EQ (::symlink ("sub", (top + "/toSub").c_str()), 0);
    ASSERT_EQ (::symlink ("a.txt", (top + "/toA").c_str()), 0);

    const auto asJuceFinds = [&root] (bool recursive, int what)
    {
        juce::Array<juce::File> found;

        for (const auto& entry : juce::RangedDirectoryIterator (root, recursive, "*", what, juce::File::FollowSymlinks::no))
            found.add (entry.getFile());

        return entryNameRelative (found, root);
    };

    const int kinds[] = { juce::File::findFiles, juce::File::findDirectories, juce::File::findFilesAndDirectories,
        juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles };

    for (const auto what : kinds)
    {
        for (const auto recursive : { false, true })
        {
            SCOPED_TRACE (juce::String (what) + (recursive ? " recursive" : ""));
            // Neither list is sorted, so findBelow has to match the iterator's order as well as
            // its entries.
            EXPECT_EQ (entryNameRelative (Quelm::EntryName::findBelow (root, recursive, what), root), asJuceFinds (recursive, what));
        }
    }

    // Taken before the bad names are made, so the iterator never meets them. It is what findBelow
    // must still return afterwards.
    auto before = asJuceFinds (true, juce::File::findFilesAndDirectories);
    before.sort (false);

    // Overlong forms, which JUCE's iterator would copy past the end of a name's string.
    std::string overlong;
    juce::String escaped;

    // Enough of them to reach past the padding of JUCE's string buffer.
    for (int i = 0; i < 40; ++i)
    {
        // Forty rounds of four bytes make 160, still within the usual limit of 255 bytes for a
        // name.
        overlong += "\xF0\x8C\x8B\x93";
        escaped += "\\xf0\\x8c\\x8b\\x93";
    }

    ASSERT_NO_FATAL_FAILURE (entryNameMakeFile (top + "/sub/x" + overlong + ".txt"));
    ASSERT_EQ (::mkdir ((top + "/" + overlong).c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE (entryNameMakeFile (top + "/" + overlong + "/inside.txt"));

    // Has to exist before findBelow runs, or the warnings would not be captured.
    const testing_support::LogCapture log;
    auto after = entryNameRelative (Quelm::EntryName::findBelow (root, true, juce::File::findFilesAndDirectories), root);
    after.sort (false);
    EXPECT_EQ (after, before);

    // The log shows each bad byte as a backslash, an x and two lower-case hex digits, which is
    // what escaped spells out.
    for (const auto& left : { root.getFullPathName() + "/sub/x" + escaped + ".txt", root.getFullPathName() + "/" + escaped })
        EXPECT_EQ (log.count ("Left " + Quelm::quotedForLog (left) + " alone: its name is not UTF-8 text", Quelm::LogLevel::warning), 1)
            << left;
}
