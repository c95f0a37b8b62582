/*
 * Checks that a name in a folder opens only when it is a plain file itself, and that reading stops
 * at a bound. Every kind of thing is planted under the same name in a fresh folder, opened through
 * a descriptor of that folder, and turned into text that tells the outcomes apart. Cases with a
 * pipe run under a helper that reports whether the attempt got stuck.
 */
#include <gtest/gtest.h>

#include "platform/RegularFile.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::RegularFile;

namespace
{
/** What the name holds: made in the folder by the case. */
enum class RegularFileThing
{
    plainFile,
    linkToAFile,
    pipe,
    linkToAPipe,
    folder
};

/** The bytes of an open file, or "(none)" when it did not open. */
juce::String regularFileTextOf (const platform::Descriptor& file)
{
    if (! file.isValid())
        return "(none)";

    // A bound of 100 is ample for the 7 bytes of "content". A file that opened but could not be
    // read gives a text of its own, so it is not taken for one that was refused.
    const auto bytes = RegularFile::readAll (file.get(), 100);
    return bytes.has_value() ? juce::String (*bytes) : juce::String ("(unreadable)");
}
} // namespace

TEST (RegularFile, OpensPlainFilesOnlyAndNeverThroughALink)
{
    struct RegularFileCase
    {
        const char* what;
        RegularFileThing thing;
        bool opens;
    };

    const RegularFileCase cases[] = {
        { "a plain file", RegularFileThing::plainFile, true },
        { "a link to a plain file", RegularFileThing::linkToAFile, false },
        { "a pipe", RegularFileThing::pipe, false },
        { "a link to a pipe", RegularFileThing::linkToAPipe, false },
        { "a folder", RegularFileThing::folder, false },
    };

    for (const auto& c : cases)
    {
        // The result has to be the same whether or not others may write to the folder.
        for (const mode_t folderMode : { (mode_t) 0755, (mode_t) 0777 })
        {
            SCOPED_TRACE (juce::String (c.what) + (folderMode == 0777 ? " in a folder open to all" : " in the user's own folder"));
            // A new folder for each round, so the name is always free before something is planted
            // there.
            testing_support::TempFolder temp;
            const auto folder = temp / "folder";
            ASSERT_TRUE (folder.createDirectory());
            ASSERT_TRUE ((temp / "elsewhere.txt").replaceWithText ("content"));
            const auto name = folder.getChildFile ("file.txt");
            // Stays null for the cases without a pipe, which later decides how the work is run.
            // Declared out here, it lives until the round ends.
            std::unique_ptr<testing_support::PlantedPipe> pipe;

            switch (c.thing)
            {
                case RegularFileThing::plainFile:
                    ASSERT_TRUE (name.replaceWithText ("content"));
                    break;
                case RegularFileThing::linkToAFile:
                    // The target holds the same "content" as the plain file, so following the link
                    // would show in the result.
                    ASSERT_EQ (::symlink ((temp / "elsewhere.txt").getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
                    break;
                case RegularFileThing::pipe:
                    pipe = std::make_unique<testing_support::PlantedPipe> (name);
                    break;
                case RegularFileThing::linkToAPipe:
                    pipe = std::make_unique<testing_support::PlantedPipe> (temp / "pipe");
                    ASSERT_EQ (::symlink ((temp / "pipe").getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
                    break;
                case RegularFileThing::folder:
                    ASSERT_TRUE (name.createDirectory());
                    break;
            }

            ASSERT_TRUE (pipe == nullptr || pipe->isMade());
            // Set after the planting and by chmod, because the mode given when a folder is created
            // is narrowed by the umask.
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), folderMode), 0);

            const auto expected = [] (bool opens)
            {
                return opens ? juce::String ("content") : juce::String ("(none)");
            };

            juce::String openedIn;
            // Wrapped in a lambda so that it can be handed to the pipe's helper; the text comes
            // out through the captured reference.
            const auto work = [&]
            {
                // With O_PATH the descriptor only marks where the lookup starts; the folder cannot
                // be read through it.
                const platform::Descriptor open (::open (folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                openedIn = regularFileTextOf (RegularFile::openIn (open.get(), "file.txt"));
            };

            // A plain open of a pipe for reading waits until a writer comes, so these cases must
            // also show that the attempt returned by itself.
            if (pipe != nullptr)
                EXPECT_TRUE (pipe->runsWithoutWaiting (work));
            else
                work();

            EXPECT_EQ (openedIn, expected (c.opens));
        }
    }
}

TEST (RegularFile, ReadsWholeFilesUpToTheBound)
{
    testing_support::TempFolder temp;
    ASSERT_TRUE ((temp / "ten").replaceWithText ("0123456789"));

    // The file has ten bytes: a bound of 10 just fits, and 9 is one too few.
    for (const size_t bound : { (size_t) 10, (size_t) 9 })
    {
        const platform::Descriptor folder (::open (temp.get().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto file = RegularFile::openIn (folder.get(), "ten");
        ASSERT_TRUE (file.isValid());
        // Cleared first, since a call that succeeds need not reset it and an older error would
        // spoil the comparison with 0.
        errno = 0;
        const auto bytes = RegularFile::readAll (file.get(), bound);
        // Beyond the bound there is no result at all, not the first nine bytes, and errno says
        // EFBIG.
        EXPECT_EQ (bytes.has_value(), bound == 10) << bound;
        EXPECT_EQ (errno, bound == 10 ? 0 : EFBIG) << bound;
    }
}
