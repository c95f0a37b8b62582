/*
 * Checks how ProductManager compares a product's files on disk with its published file list, and
 * which state, progress, log lines and downloads follow. The fixture registers one product,
 * Strings, whose files lie behind the placeholder $pelorin$; a test writes files there, publishes
 * a list and runs a check. Some tests call verifyFiles directly and read its counts and the flags
 * in the list. Others go through the queue with verifyProduct and must run the message loop until
 * the result has arrived, mostly seen by verifiedAgainst being filled. The last two tests deal
 * with the caches for checksums and product data when another user's entry stands in their place.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedBoundDrive.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/UsersFolder.h"
#include "products/ArrivingFile.h"
#include "products/VerifyJob.h"
#include "support/Crc32c.h"
#include "support/Logging.h"

#include <cerrno>
#include <random>
#include <set>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using product_tests::makeData;

namespace
{
using Action = product::Instance::ProdAction;
using testing_support::LogCapture;

// Notes the action a product has at each state update, so a test can still find a step that is
// over by the time it looks, such as verifying. It registers itself when built and leaves when
// destroyed, so it must not outlive the manager.
struct VerifyActionRecorder : ProductManager::Listener
{
    explicit VerifyActionRecorder (ProductManager& m) : manager (m) { manager.addListener (this); }
    ~VerifyActionRecorder() override { manager.removeListener (this); }

    void stateUpdated (int id) override
    {
        // An update for an id the manager does not know is passed over, since getProduct needs a
        // known one.
        if (manager.hasProduct (id))
            actions.add ((int) manager.getProduct (id).action.load());
    }

    // Adds one entry per call, repeats included, so the length tells how often progress was
    // reported.
    void progressUpdated (int id) override { progressIds.add (id); }

    ProductManager& manager;
    juce::Array<int> actions;
    juce::Array<int> progressIds;
};

bool makeLinkInFolder (const juce::File& target, const juce::File& link)
{
    // symlink does not make folders, so the parent comes first. The result is false when the name
    // of the link is already taken; whether the target exists is not checked.
    link.getParentDirectory().createDirectory();
    return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

using product_tests::bytesOf;
using product_tests::entry;
using product_tests::listJson;
using product_tests::writeBundle;
using product_tests::writeFile;

// The same seed gives the same bytes in each run, since the sequence of std::mt19937 is fixed by
// the C++ standard. Different seeds keep blocks apart.
juce::MemoryBlock randomBlock (size_t size, unsigned seed)
{
    juce::MemoryBlock block (size);
    std::mt19937 random (seed);

    // Takes the lowest 8 bits of each number, one number per byte.
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) (random() & 0xff);

    return block;
}

// The month counts from 0 in juce::Time, so this is 5 March 2024, 10:20:30. The final false means
// UTC, which keeps the value the same in any time zone.
const juce::Time listedTime (2024, 2, 5, 10, 20, 30, 0, false);

// What another user puts in place of a cached file in the race test below.
enum class PdcPlanted
{
    file,
    link,
    pipe
};

} // namespace

//==============================================================================
class Verification : public product_tests::ManagerFixture
{
protected:
    Verification()
    {
        content.createDirectory();
        outside.createDirectory();
        // Listed names begin with this placeholder, so the files of Strings are looked for below
        // content. Tests that put the library elsewhere change this entry.
        manager->placeholders["$pelorin$"] = content.getFullPathName();

        auto data = makeData (1, "PELORIN", "exp", "Strings");
        // This date is what verifiedAgainst holds once a check has counted. Tests that start from
        // another stamp can tell by it whether a check was taken over.
        data.LAST_MODIFICATION = "2024-06-01 12:00:00";
        add (*manager, std::move (data));
    }

    // The body runs before the members are destroyed, so jobs that a failed test left behind are
    // stopped while the manager is still whole.
    ~Verification() override { manager->stopAll(); }

    product::Instance& strings() { return manager->getProduct (1); }

    // Gives the list object that later checks write their findings into, so a test can keep it and
    // read isValid and bytesPresent after the check. Without withTotal the list carries no total
    // length.
    std::shared_ptr<const product::FileList> publish (int id, const juce::Array<juce::var>& entries, bool withTotal = true)
    {
        return manager->parseFileList (id, listJson (entries, withTotal));
    }

    /** Queues the verification and waits until its result is on the message thread. */
    void verify (int id, bool deep, bool repair, std::function<bool()> done = {})
    {
        auto& product = manager->getProduct (id);
        // Cleared first, or the stamp of an earlier check would end the wait below at once.
        product.verifiedAgainst = {};
        manager->verifyProduct (id, deep, repair);

        // By default the wait ends when the stamp is there, the product is idle and the queue is
        // empty. Tests that expect a state such as notAvailable or incompatible, or that look for
        // downloads, pass a condition of their own.
        if (done == nullptr)
            done = [this, &product]
            {
                return product.verifiedAgainst.isNotEmpty() && product.isIdle() && manager->getQueueSize() == 0;
            };

        // A failed assertion here leaves only this helper; the calling test goes on after it.
        ASSERT_TRUE (pumpUntil (done));
        // Runs the loop for another 20 ms, so that messages posted behind the awaited one are
        // delivered too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    const juce::File content = root.get().getChildFile ("Content");
    const juce::File outside = root.get().getChildFile ("Outside");
    // Declared last and so destroyed first, while the paths above still exist.
    std::unique_ptr<ProductManager> manager = makeManager();
};

//==============================================================================
TEST_F (Verification, WithoutDeepOnlySizesAndTimesCount)
{
    const auto one = bytesOf ("0123456789");
    const auto other = bytesOf ("9876543210"); // same size, other content

    // Times may differ by less than 3000 ms: near, 2900 ms late, still passes, while late and
    // early, exactly 3000 ms off on either side, do not.
    writeFile (content.getChildFile ("Samples/ok.plrs"), one, listedTime);
    writeFile (content.getChildFile ("Samples/near.plrs"), one, listedTime + juce::RelativeTime::milliseconds (2900));
    writeFile (content.getChildFile ("Samples/late.plrs"), one, listedTime + juce::RelativeTime::milliseconds (3000));
    writeFile (content.getChildFile ("Samples/early.plrs"), one, listedTime - juce::RelativeTime::milliseconds (3000));
    // Five hours off, but its list entry will carry no time, so there is nothing to compare it
    // with.
    writeFile (content.getChildFile ("Samples/undated.plrs"), one, listedTime - juce::RelativeTime::hours (5));
    writeFile (content.getChildFile ("Samples/short.plrs"), bytesOf ("012345"), listedTime);
    // Agrees in size and time, so without a deep check its different content goes unnoticed.
    writeFile (content.getChildFile ("Samples/other.plrs"), other, listedTime);

    struct Row
    {
        const char* name;
        bool hasTime, valid;
        juce::int64 present;
    };

    // present is what bytesPresent must hold after the check: the size found on disk, even for a
    // broken file (6 for short.plrs), and 0 for a missing one. The two files in Gone have no
    // folder either.
    const Row rows[] = {
        { "ok.plrs", true, true, 10 },
        { "near.plrs", true, true, 10 },
        { "late.plrs", true, false, 10 },
        { "early.plrs", true, false, 10 },
        { "undated.plrs", false, true, 10 },
        { "short.plrs", true, false, 6 },
        { "other.plrs", true, true, 10 },
        { "missing.plrs", true, false, 0 },
        { "Gone/a.plrs", true, false, 0 },
        { "Gone/b.plrs", true, false, 0 },
    };

    juce::Array<juce::var> entries;

    // An empty juce::Time stands for an entry without a time.
    for (auto& row : rows)
        entries.add (entry (juce::String ("$pelorin$/Samples/") + row.name, one, row.hasTime ? listedTime : juce::Time()));

    const auto list = publish (1, entries);
    const LogCapture log;

    // The arguments after the product are deep, quiet and a function asked whether to stop; an
    // empty one never stops the check.
    const auto result = manager->verifyFiles (strings(), false, true, {});

    // Valid are ok, near, undated and other: 4 files of 10 bytes, so 40. Broken counts files that
    // are there but wrong (late, early, short); the three missing ones are not part of it.
    EXPECT_EQ (result.okFiles, 4);
    EXPECT_EQ (result.okBytes, 40);
    EXPECT_EQ (result.brokenFiles, 3);

    // The list keeps the order of its entries, so the index of a row is also the index of its
    // file.
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        EXPECT_EQ (list->files[i].isValid.load(), rows[i].valid);
        EXPECT_EQ (list->files[i].bytesPresent.load(), rows[i].present);
    }

    // Each file is counted under one reason only: 3 missing, 1 of the wrong size and 2 of the
    // wrong date make up the six invalid rows.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "Strings: Files missing: 3", "Strings: Size mismatch: 1",
                                "Strings: Date mismatch: 2" }));

    // Checking never changes the files themselves.
    EXPECT_EQ ((content.getChildFile ("Samples/late.plrs")).getLastModificationTime(), listedTime + juce::RelativeTime::milliseconds (3000));
}

TEST_F (Verification, MissingFilesAreAnErrorOnlyForAnInstalledProduct)
{
    const auto one = bytesOf ("0123456789");
    const juce::Array<juce::var> entries { entry ("$pelorin$/Samples/a.plrs", one, listedTime),
        entry ("$pelorin$/Samples/b.plrs", one, listedTime) };
    publish (1, entries);

    // Missing files are mere information when none of the files is there and the product does not
    // count as installed. One file present, or a state that says installed, turns the same finding
    // into an error.
    struct Case
    {
        ProductState state;
        bool onePresent;
        Quelm::LogLevel level;
    };
    const Case cases[] = {
        { ProductState::notInstalled, false, Quelm::LogLevel::info }, // about to be downloaded
        { ProductState::unknown, false, Quelm::LogLevel::info },
        { ProductState::notInstalled, true, Quelm::LogLevel::error }, // some of it is there
        { ProductState::installed, false, Quelm::LogLevel::error },   // it all went missing
        { ProductState::updateAvailable, true, Quelm::LogLevel::error },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ((int) c.state);
        // Each case starts without files; writeFile makes the folder again where one is wanted.
        content.getChildFile ("Samples").deleteRecursively();
        if (c.onePresent)
            writeFile (content.getChildFile ("Samples/a.plrs"), one, listedTime);
        strings().state = c.state;

        const LogCapture log;
        manager->verifyFiles (strings(), false, true, {});
        // Two files are listed, so one is missing when a.plrs is there and two when it is not.
        const int missing = c.onePresent ? 1 : 2;
        EXPECT_EQ (log.count ("Strings: Files missing: " + juce::String (missing), c.level), 1) << log.lines().joinIntoString ("\n");
    }
}

TEST_F (Verification, DeepComparesTheContentAndSetsTheListedTime)
{
    const auto small = bytesOf ("violin samples");
    // 3 MiB and 7 bytes here, 17 MiB and 3 bytes below: the larger size takes the path that reads
    // two halves at the same time, the smaller one does not.
    const auto large = randomBlock ((3 << 20) + 7, 1); // spans several reads
    const auto huge = randomBlock ((17 << 20) + 3, 2); // read as two halves at once
    auto corrupt = large;
    // Flips one bit at offset 2 MiB. Exclusive or with a mask other than zero is sure to change
    // the byte, and the size stays the same, so only reading the content can find it.
    corrupt[(size_t) (2 << 20)] = (char) (corrupt[(size_t) (2 << 20)] ^ 0x40);
    auto hugeCorrupt = huge;
    // The changed byte is the last but one, so it lies in the second half, and a result taken from
    // the first half alone would miss it.
    hugeCorrupt[huge.getSize() - 2] = (char) (hugeCorrupt[huge.getSize() - 2] ^ 0x01);

    // One hour later than listed. A deep check goes by the content, accepts the file and corrects
    // its time.
    writeFile (content.getChildFile ("Samples/small.plrs"), small, listedTime + juce::RelativeTime::hours (1));
    writeFile (content.getChildFile ("Samples/large.plrs"), large, listedTime);
    writeFile (content.getChildFile ("Samples/corrupt.plrs"), corrupt, listedTime);
    // 15 bytes where 14 are listed, so the size alone settles it and the file is logged as a size
    // mismatch, not a content mismatch.
    writeFile (content.getChildFile ("Samples/grown.plrs"), bytesOf ("violin samples!"), listedTime);
    writeFile (content.getChildFile ("Samples/huge.plrs"), huge, listedTime);
    writeFile (content.getChildFile ("Samples/huge-corrupt.plrs"), hugeCorrupt, listedTime);

    // Both corrupt files are listed with the data of the intact blocks, so size and time agree and
    // the content does not.
    const auto list = publish (1, { entry ("$pelorin$/Samples/small.plrs", small, listedTime),
                                      entry ("$pelorin$/Samples/large.plrs", large, listedTime),
                                      entry ("$pelorin$/Samples/corrupt.plrs", large, listedTime),
                                      entry ("$pelorin$/Samples/grown.plrs", small, listedTime),
                                      entry ("$pelorin$/Samples/huge.plrs", huge, listedTime),
                                      entry ("$pelorin$/Samples/huge-corrupt.plrs", huge, listedTime) });
    const LogCapture log;

    const auto result = manager->verifyFiles (strings(), true, true, {});

    // Valid are small, large and huge; broken are the two corrupt files and the grown one.
    EXPECT_EQ (result.okFiles, 3);
    EXPECT_EQ (result.okBytes, (juce::int64) (small.getSize() + large.getSize() + huge.getSize()));
    EXPECT_EQ (result.brokenFiles, 3);

    const bool expectedValid[] = { true, true, false, false, true, false };

    for (size_t i = 0; i < std::size (expectedValid); ++i)
        EXPECT_EQ (list->files[i].isValid.load(), expectedValid[i]) << list->files[i].name;

    EXPECT_EQ (content.getChildFile ("Samples/small.plrs").getLastModificationTime(), listedTime);
    // There is no line for a date mismatch although small.plrs was an hour off: in a deep check
    // the time is put right instead of being held against the file.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "Strings: Size mismatch: 1", "Strings: Content mismatch: 2" }));
}

TEST_F (Verification, RemovesUnlistedFilesOnlyFromTheSampleFolderItself)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    writeFile (content.getChildFile ("Samples/B.plrs"), data, listedTime);
    writeFile (content.getChildFile ("Samples/stray.wav"), data, listedTime);
    writeFile (content.getChildFile ("Samples/Sub/inner.wav"), data, listedTime);
    writeFile (content.getChildFile ("Presets/unlisted.fxp"), data, listedTime);
    writeFile (outside.getChildFile ("keep.txt"), data, listedTime);
    ASSERT_TRUE (makeLinkInFolder (outside.getChildFile ("keep.txt"), content.getChildFile ("Samples/link.wav")));

    // p.fxp is listed but never written. It makes Presets one of the product's folders, and still
    // the unlisted preset there is kept, because the clean-up is meant for Samples alone.
    publish (1, { entry ("$pelorin$/Presets/p.fxp", data, listedTime),
                    entry ("$pelorin$/Samples/a.plrs", data, listedTime),
                    entry ("$pelorin$/Samples/b.plrs", data, listedTime) });

    // The first check, with the product marked as in development, must leave the stray file. The
    // second runs over the same files with the mark taken away, so the mark alone makes the
    // difference.
    strings().data.inDevelopment = true;
    manager->verifyFiles (strings(), false, true, {});
    EXPECT_TRUE ((content.getChildFile ("Samples/stray.wav")).existsAsFile());

    strings().data.inDevelopment = false;
    manager->verifyFiles (strings(), false, true, {});

    EXPECT_FALSE ((content.getChildFile ("Samples/stray.wav")).exists());
    EXPECT_TRUE ((content.getChildFile ("Samples/a.plrs")).existsAsFile());
    EXPECT_TRUE ((content.getChildFile ("Samples/B.plrs")).existsAsFile()); // listed in another case
    // The clean-up does not go down into folders below Samples, so an unlisted file there stays.
    EXPECT_TRUE ((content.getChildFile ("Samples/Sub/inner.wav")).existsAsFile());
    EXPECT_TRUE ((content.getChildFile ("Presets/unlisted.fxp")).existsAsFile());
    EXPECT_TRUE ((content.getChildFile ("Samples/link.wav")).isSymbolicLink()); // a link is left alone,
    EXPECT_TRUE ((outside.getChildFile ("keep.txt")).existsAsFile());           // and so is what it points to
}

TEST_F (Verification, TheCleanUpRemovesOnlyTheUsersOwnFilesWithOneName)
{
    const AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto data = bytesOf ("abc");
    const auto samples = content.getChildFile ("Samples");
    writeFile (samples.getChildFile ("a.plrs"), data, listedTime);
    writeFile (samples.getChildFile ("stray.wav"), data, listedTime);
    writeFile (samples.getChildFile ("theirs.wav"), data, listedTime);
    // Three unlisted files will lie in Samples: the user's own, one of another user, and one that
    // has a second name elsewhere. Only the first may go.
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (samples.getChildFile ("theirs.wav")));
    writeFile (outside.getChildFile ("kept elsewhere.wav"), data, listedTime);
    // A hard link, so the file in Samples and the one in outside are the same and its link count
    // is 2.
    ASSERT_EQ (::link (outside.getChildFile ("kept elsewhere.wav").getFullPathName().toRawUTF8(),
                   samples.getChildFile ("twice.wav").getFullPathName().toRawUTF8()),
        0);

    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    {
        // The block ends this capture before the second one below begins, so the lines of the two
        // checks are not mixed.
        const LogCapture log;
        manager->verifyFiles (strings(), false, true, {});

        EXPECT_FALSE (samples.getChildFile ("stray.wav").exists()); // the user's own stray goes
        EXPECT_TRUE (samples.getChildFile ("a.plrs").existsAsFile());
        EXPECT_TRUE (samples.getChildFile ("theirs.wav").existsAsFile());
        EXPECT_TRUE (samples.getChildFile ("twice.wav").existsAsFile());
        // A file that is kept is named in the log together with the reason, which differs for the
        // two.
        EXPECT_TRUE (log.contains ("theirs.wav\" where it is: it belongs to another user")) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (log.contains ("twice.wav\" where it is: it has more than one name")) << log.lines().joinIntoString ("\n");
    }

    // Another user's link in the library's own place leads elsewhere: nothing
    // there is the product's to clean.
    const auto elsewhere = outside.getChildFile ("Elsewhere");
    // Laid out like the library, with a listed and an unlisted file, so a check that followed the
    // link would find its Samples folder and delete stray.wav.
    writeFile (elsewhere.getChildFile ("Samples/a.plrs"), data, listedTime);
    writeFile (elsewhere.getChildFile ("Samples/stray.wav"), data, listedTime);
    // The folder must go before the link can take its name. The placeholder still holds the same
    // path, which from now on leads elsewhere.
    ASSERT_TRUE (content.deleteRecursively());
    ASSERT_NO_FATAL_FAILURE (nobody.plantLink (content, elsewhere));

    const LogCapture log;
    manager->verifyFiles (strings(), false, true, {});

    EXPECT_TRUE (elsewhere.getChildFile ("Samples/stray.wav").existsAsFile());
    EXPECT_TRUE (log.contains ("is a link of another user (nobody)")) << log.lines().joinIntoString ("\n");
}

TEST_F (Verification, NamesOutsideTheFolderAreNeitherCheckedNorCleaned)
{
    const auto data = bytesOf ("abc");
    writeFile (outside.getChildFile ("a.plrs"), data, listedTime);
    writeFile (outside.getChildFile ("stray.txt"), data, listedTime);
    // This file exists under exactly the listed name and still counts as missing below, because
    // the name itself is refused.
    writeFile (content.getChildFile ("Samples/tab\tname.plrs"), data, listedTime);

    // Three names that are refused: one climbs out of the library with "..", one has no
    // placeholder in front, and one contains a tab.
    const auto list = publish (1, { entry ("$pelorin$/../Outside/a.plrs", data, listedTime),
                                      entry ("/Outside/a.plrs", data, listedTime),
                                      entry ("$pelorin$/Samples/tab\tname.plrs", data, listedTime) });
    const LogCapture log;

    // Runs both kinds of check, since a deep one would also read the files and set their times.
    for (bool deep : { false, true })
    {
        const auto result = manager->verifyFiles (strings(), deep, true, {});
        EXPECT_EQ (result.okFiles, 0);
        // A refused name counts as a missing file and not as a broken one, hence the three missing
        // files in the log.
        EXPECT_EQ (result.brokenFiles, 0);
    }

    EXPECT_TRUE ((outside.getChildFile ("stray.txt")).existsAsFile());
    EXPECT_TRUE ((outside.getChildFile ("a.plrs")).existsAsFile());
    EXPECT_EQ ((outside.getChildFile ("a.plrs")).getLastModificationTime(), listedTime);
    // Outside/a.plrs really exists with 3 bytes; the 0 shows that not even its size was taken.
    EXPECT_EQ (list->files[0].bytesPresent.load(), 0);
    EXPECT_TRUE (log.contains ("Refused path \"$pelorin$/../Outside/a.plrs\""));
    EXPECT_TRUE (log.contains ("Refused path \"/Outside/a.plrs\""));
    // The log writes the tab as the visible text \x09, so a name from a list cannot put control
    // characters into the log.
    EXPECT_TRUE (log.contains ("Refused path \"$pelorin$/Samples/tab\\x09name.plrs\": holds a control character"));
    EXPECT_TRUE (log.contains ("Strings: Files missing: 3"));
}

TEST_F (Verification, AFolderLinkInTheLibraryIsFollowedButNeverCleanedThrough)
{
    // The user moved the samples to another drive and left a link in their place.
    const auto moved = outside.getChildFile ("Moved Samples");
    const auto data = randomBlock (5000, 3);
    // One hour off, so the deep check has a time to correct and the test can see that it was set
    // on the real file behind the link.
    writeFile (moved.getChildFile ("a.plrs"), data, listedTime + juce::RelativeTime::hours (1));
    writeFile (moved.getChildFile ("stray.wav"), data, listedTime);
    ASSERT_TRUE (makeLinkInFolder (moved, content.getChildFile ("Samples")));

    // A link in a file's own place is not the file.
    writeFile (outside.getChildFile ("b.plrs"), data, listedTime);
    // The target has the listed bytes and the listed time, so only its being a link can make this
    // entry invalid.
    ASSERT_TRUE (makeLinkInFolder (outside.getChildFile ("b.plrs"), content.getChildFile ("Other/b.plrs")));

    const auto list = publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime),
                                      entry ("$pelorin$/Other/b.plrs", data, listedTime) });

    const auto result = manager->verifyFiles (strings(), true, true, {});

    // A linked folder on the way to a file is accepted, a link in the place of the file is not.
    EXPECT_EQ (result.okFiles, 1);
    EXPECT_TRUE (list->files[0].isValid.load());
    EXPECT_FALSE (list->files[1].isValid.load());
    EXPECT_EQ (moved.getChildFile ("a.plrs").getLastModificationTime(), listedTime); // written through the link

    // The unlisted file beyond the link is the user's business.
    EXPECT_TRUE (moved.getChildFile ("stray.wav").existsAsFile());
    EXPECT_TRUE (content.getChildFile ("Other/b.plrs").isSymbolicLink());
}

TEST_F (Verification, WhatKilledDownloadsLeftGoesAndFilesStillArrivingStay)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    writeFile (content.getChildFile ("Presets/p.fxp"), data, listedTime);
    writeFile (content.getChildFile ("Samples/stray.wav"), data, listedTime);

    // What killed downloads left: hidden files nobody holds any more.
    const juce::StringArray leftovers { "Samples/.ardeno-1f2e3d4c5b6a7988.part", "Presets/.ardeno-42.part" };

    for (auto& name : leftovers)
        writeFile (content.getChildFile (name), data, listedTime);

    // Not ours, or not where the product's files go.
    const juce::StringArray others { "Presets/.ardeno-notes.part", "Presets/mine.part",
        "Unlisted/.ardeno-0123456789abcdef.part" };

    for (auto& name : others)
        writeFile (content.getChildFile (name), data, listedTime);

    // A file on its way in, of another product or another process.
    ProductManager::DownloadJob::ArrivingFile arriving (content.getChildFile ("Samples/b.plrs"));
    // Two of the three bytes are written before the check and the third after it, so the file is
    // open and unfinished while the sweep runs. Its target b.plrs is not in the list.
    arriving.append ("ab", 2);
    ASSERT_FALSE (arriving.hasFailed());

    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime),
                    entry ("$pelorin$/Presets/p.fxp", data, listedTime) });

    const LogCapture log;
    manager->verifyFiles (strings(), false, true, {});

    for (auto& name : leftovers)
        EXPECT_FALSE (content.getChildFile (name).exists()) << name;

    for (auto& name : others)
        EXPECT_TRUE (content.getChildFile (name).existsAsFile()) << name;

    // The ordinary clean-up ran in the same check, so the files that stayed did not stay because
    // nothing was cleaned.
    EXPECT_FALSE (content.getChildFile ("Samples/stray.wav").exists());
    EXPECT_TRUE (content.getChildFile ("Samples/a.plrs").existsAsFile());
    EXPECT_EQ (log.count ("unfinished download file left in", Quelm::LogLevel::info), 2);

    // The file still arriving was neither swept nor cleaned away.
    arriving.append ("c", 1);
    // Finishing with the whole text "abc" shows that the first two bytes were still there and that
    // the file had kept its place.
    EXPECT_TRUE (arriving.commit (listedTime, false).written);
    EXPECT_EQ (content.getChildFile ("Samples/b.plrs").loadFileAsString(), "abc");
}

TEST_F (Verification, AStopInsideAFileCountsNothing)
{
    // One file of several pieces; the large one is read as two halves at once.
    for (size_t size : { (size_t) (3 << 20) + 11, (size_t) (17 << 20) + 5 })
    {
        SCOPED_TRACE ((juce::int64) size);
        const auto data = randomBlock (size, 7);
        writeFile (content.getChildFile ("Samples/big.plrs"), data, listedTime);
        const auto list = publish (1, { entry ("$pelorin$/Samples/big.plrs", data, listedTime) });
        // Set beforehand, so that a flag turned to false by the stopped check would show.
        list->files[0].isValid = true;

        // Asked before the file, then between its pieces: the second answer stops.
        int asked = 0;
        const auto result = manager->verifyFiles (strings(), true, true, [&asked]
            {
                // The first question raises asked to 1 and is answered with no, the second raises
                // it to 2 and stops the check, by then inside the file.
                return ++asked >= 2;
            });

        // A file read only in part is neither good nor broken, so both counts stay at 0 although
        // the file on disk is intact.
        EXPECT_EQ (result.okFiles, 0);
        EXPECT_EQ (result.brokenFiles, 0);
        EXPECT_TRUE (list->files[0].isValid.load()); // untouched
    }
}

TEST_F (Verification, ReportsThrottledProgressUnlessQuiet)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    writeFile (content.getChildFile ("Samples/b.plrs"), data, listedTime);

    // Without a total length the first entry already completes the product.
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime), entry ("$pelorin$/Samples/b.plrs", data, listedTime) }, false);

    // Added after the list was published, so it records nothing but what the two checks report.
    VerifyActionRecorder listener (*manager);

    // A value that neither check should leave behind: the quiet one must set it back to 0, the
    // other must end at 1.
    strings().progress.actionProgress = 0.5;
    manager->verifyFiles (strings(), false, true, {});
    EXPECT_EQ (strings().progress.actionProgress.load(), 0.0);
    EXPECT_TRUE (listener.progressIds.isEmpty());

    manager->verifyFiles (strings(), false, false, {});
    EXPECT_EQ (strings().progress.actionProgress.load(), 1.0);
    // Two files were checked and one report came, so reports are not sent for each file.
    EXPECT_EQ (listener.progressIds, juce::Array<int> ({ 1 }));
}

TEST_F (Verification, AStopRequestedAtOnceGivesNothing)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    const auto list = publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime),
                                      entry ("$pelorin$/Samples/missing.plrs", data, listedTime) });
    // missing.plrs is not on disk, so a check that got as far as this entry would set the flag to
    // false.
    list->files[1].isValid = true;

    const LogCapture log;
    // Answers yes to the very first question, so no file is looked at.
    const auto result = manager->verifyFiles (strings(), true, true, []
        {
            return true;
        });

    EXPECT_EQ (result.okFiles, 0);
    EXPECT_EQ (result.okBytes, 0);
    EXPECT_EQ (result.brokenFiles, 0);
    EXPECT_TRUE (list->files[1].isValid.load()); // untouched
    // Even the summary of missing files is left out, since a check that stopped cannot say what is
    // missing.
    EXPECT_TRUE (log.lines().isEmpty());
}

//==============================================================================
TEST_F (Verification, InstallerPackagesAreJudgedByTheInstalledPlugins)
{
    auto data = makeData (2, "ALPHA", "main", "Alpha");
    data.VERSION = "1.2.0";
    data.PLUGIN_FILES = { "Alpha" };
    data.LAST_MODIFICATION = "2024-06-02";
    add (*manager, data);
    manager->addFamily ("ALPHA", false);
    // The list names a package that is never written to disk here. The state has to come from the
    // plugins the package installs, because an installer may be gone after its work.
    publish (2, { entry ("$tmp$/Alpha 1.2.0.pkg", bytesOf ("package"), {}) });

    const auto clap = platform::Locations::system ("/Library/Audio/Plug-Ins/CLAP/Alpha.clap");
    const auto au = platform::Locations::system ("/Library/Audio/Plug-Ins/Components/Alpha.component");
    const auto vst3 = platform::Locations::system ("/Library/Audio/Plug-Ins/VST3/Alpha.vst3");

    struct Case
    {
        const char* what;
        bool hasAu, hasVst3, hasClap, auSwitchedOn;
        const char* clapVersion;
        const char* vst3Version;
        ProductState expected;
    };

    // A null version means that the bundle is not written. An older bundle, or one wanted format
    // missing beside another that is there, gives updateAvailable; notInstalled is left for the
    // case where nothing is found.
    const Case cases[] = {
        { "CLAP only, nothing installed", false, false, true, true, nullptr, nullptr, ProductState::notInstalled },
        { "CLAP only, its bundle installed", false, false, true, true, "1.2.0", nullptr, ProductState::installed },
        { "CLAP only, an older bundle", false, false, true, true, "1.1.0", nullptr, ProductState::updateAvailable },
        { "AU and VST3, the AU bundle missing", true, true, false, true, nullptr, "1.2.0", ProductState::updateAvailable },
        { "AU and VST3, AU switched off", true, true, false, false, nullptr, "1.2.0", ProductState::installed },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes the bundles of the round before, since the cases tell installed from missing by
        // these folders.
        clap.deleteRecursively();
        au.deleteRecursively();
        vst3.deleteRecursively();

        if (c.clapVersion != nullptr)
            writeBundle (clap, c.clapVersion);

        if (c.vst3Version != nullptr)
            writeBundle (vst3, c.vst3Version);

        auto& alpha = manager->getProduct (2);
        alpha.data.HAS_AU = c.hasAu;
        alpha.data.HAS_VST3 = c.hasVst3;
        alpha.data.HAS_CLAP = c.hasClap;
        // A format the user has switched off is not asked for. That is the only difference between
        // the last two cases, and it turns updateAvailable into installed.
        manager->pluginFormats.au = c.auSwitchedOn;

        verify (2, false, false);
        EXPECT_EQ (alpha.state.load(), c.expected);
    }
}

//==============================================================================
TEST_F (Verification, AMissingContentFolderMeansNotInstalledAtOnce)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    // No content folder is known in the first round; in the second one is known but does not
    // exist.
    for (auto folder : { juce::String(), root.get().getChildFile ("Nowhere").getFullPathName() })
    {
        // Starts as installed, so that the change to notInstalled can be seen in both rounds.
        strings().state = ProductState::installed;
        manager->placeholders["$pelorin$"] = folder;

        manager->verifyProduct (1, true, true);

        // Read straight after the call, without running the message loop: the answer is given
        // inside verifyProduct and nothing is queued.
        EXPECT_EQ (strings().state.load(), ProductState::notInstalled);
        EXPECT_EQ (strings().action.load(), Action::none);
        EXPECT_EQ (manager->getQueueSize(), 0);
    }

    // Gives a job queued by mistake the time to run and leave its stamp, which the next line would
    // find.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (strings().verifiedAgainst.isEmpty()); // no job ran
}

TEST_F (Verification, ADeepCheckQueuesShowsVerifyingAndLeavesTheQueue)
{
    const auto data = randomBlock (4096, 2);
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    writeFile (content.getChildFile ("Presets/b.fxp"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime),
                    entry ("$pelorin$/Presets/b.fxp", data, listedTime) });

    strings().state = ProductState::installed;
    VerifyActionRecorder listener (*manager);

    // Calls verifyProduct itself and not the verify helper, because the helper would run past the
    // queued step that is checked next.
    manager->verifyProduct (1, true, false);
    EXPECT_EQ (strings().action.load(), Action::queued);
    EXPECT_TRUE (manager->isQueuedForVerify (1));

    ASSERT_TRUE (pumpUntil ([&]
        {
            return strings().verifiedAgainst.isNotEmpty() && manager->getQueueSize() == 0;
        }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // verifying is over when the wait ends, so it is looked for among the recorded actions; the
    // last one recorded must be none.
    EXPECT_TRUE (listener.actions.contains ((int) Action::verifying));
    EXPECT_EQ (listener.actions.getLast(), (int) Action::none);
    EXPECT_EQ (strings().action.load(), Action::none);
    EXPECT_EQ (strings().state.load(), ProductState::installed);
    EXPECT_EQ (strings().progress.completion.load(), 1.0);
    // The stamp is the LAST_MODIFICATION that the fixture gave to Strings.
    EXPECT_EQ (strings().verifiedAgainst, "2024-06-01 12:00:00");
    EXPECT_FALSE (listener.progressIds.isEmpty()); // an installed product shows its progress
}

TEST_F (Verification, TheStateFollowsWhatIsOnDisk)
{
    const auto data = bytesOf ("0123456789");
    const juce::Array<juce::var> entries { entry ("$pelorin$/Samples/a.plrs", data, listedTime),
        entry ("$pelorin$/Samples/b.plrs", data, listedTime),
        entry ("$pelorin$/Samples/c.plrs", data, listedTime) };
    publish (1, entries);
    // The blocks below ask for repairs, and without this each unfinished state would put a
    // download into the queue. Each block goes on from the files the one before it left.
    manager->setAutoUpdate (false);

    {
        SCOPED_TRACE ("nothing on disk");
        const LogCapture log;
        verify (1, false, true);
        EXPECT_EQ (strings().state.load(), ProductState::notInstalled);
        EXPECT_EQ (strings().progress.completion.load(), 0.0);
        // A product that is not there at all is no fault, so neither its missing length nor broken
        // files are reported.
        EXPECT_FALSE (log.contains ("Total length incorrect"));
        EXPECT_FALSE (log.contains ("Files broken"));
    }

    {
        SCOPED_TRACE ("one present but broken");
        // 4 of the 10 listed bytes. One broken file is enough to take the product from
        // notInstalled to updateAvailable.
        writeFile (content.getChildFile ("Samples/a.plrs"), bytesOf ("0123"), listedTime);
        const LogCapture log;
        verify (1, false, true);
        EXPECT_EQ (strings().state.load(), ProductState::updateAvailable);
        EXPECT_TRUE (log.contains ("Strings: Files broken: 1"));
    }

    {
        SCOPED_TRACE ("two of three");
        writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
        writeFile (content.getChildFile ("Samples/b.plrs"), data, listedTime);
        const LogCapture log;
        verify (1, true, true);
        EXPECT_EQ (strings().state.load(), ProductState::updateAvailable);
        // Completion goes by bytes: two files of 10 out of 30 bytes give 2/3.
        EXPECT_DOUBLE_EQ (strings().progress.completion.load(), 2.0 / 3.0);
        EXPECT_TRUE (log.contains ("Strings: Total length incorrect: 20 vs 30"));
        // c.plrs is missing and not broken, so it shows only in the total length.
        EXPECT_FALSE (log.contains ("Files broken"));
        EXPECT_EQ (manager->getQueueSize(), 0); // automatic updates are off: nothing to download
    }

    {
        SCOPED_TRACE ("all three, deep");
        writeFile (content.getChildFile ("Samples/c.plrs"), data, listedTime);
        verify (1, true, false);
        EXPECT_EQ (strings().state.load(), ProductState::installed);
        EXPECT_EQ (strings().progress.completion.load(), 1.0);
    }

    {
        SCOPED_TRACE ("a byte changed");
        // The last digit differs while size and time stay the same, so the quick check still says
        // installed and only the deep one finds it.
        writeFile (content.getChildFile ("Samples/b.plrs"), bytesOf ("0123456780"), listedTime);
        verify (1, false, false);
        EXPECT_EQ (strings().state.load(), ProductState::installed); // sizes and times still agree
        verify (1, true, false);
        EXPECT_EQ (strings().state.load(), ProductState::updateAvailable);
    }
}

TEST_F (Verification, ARepairQueuesDownloadsOnlyWithAutomaticUpdates)
{
    const auto data = bytesOf ("0123456789");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime),
                    entry ("$pelorin$/Samples/b.plrs", data, listedTime) });

    // A requirement that is missing, and one that is installed.
    for (int id : { 3, 4 })
    {
        // The files of the requirements are never written. Their states are set by hand below, and
        // it is by these that a repair must decide which one to download.
        add (*manager, makeData (id, "PELORIN", "exp", "Requirement " + juce::String (id)));
        publish (id, { entry ("$pelorin$/Samples/r" + juce::String (id) + ".plrs", data, listedTime) });
    }

    manager->getProduct (3).state = ProductState::notInstalled;
    manager->getProduct (4).state = ProductState::installed;
    strings().data.ARDENO_REQUIREMENTS = { 3, 4 };

    // A set, because the queue changes many times and the same product may be seen in it more than
    // once.
    std::set<int> downloaded;
    // Looks into the queue at each change and keeps what it saw, so a download that soon leaves
    // the queue again is not missed.
    struct DownloadWatch : ProductManager::Listener
    {
        DownloadWatch (ProductManager& m, std::set<int>& ids) : manager (m), downloaded (ids) { }

        void queueSizeChanged (int) override
        {
            // A product in the queue that is not waiting for a check must be waiting for a
            // download.
            for (int id : { 1, 3, 4 })
                if (manager.getQueuePosition (id) >= 0 && ! manager.isQueuedForVerify (id))
                    downloaded.insert (id);
        }

        ProductManager& manager;
        std::set<int>& downloaded;
    } watch (*manager, downloaded);

    manager->addListener (&watch);

    manager->setAutoUpdate (false);
    verify (1, false, true);
    // Leaves time for a download that should not come, before the set is expected to be empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (strings().state.load(), ProductState::updateAvailable);
    EXPECT_TRUE (downloaded.empty());

    manager->setAutoUpdate (true);
    verify (1, false, false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (downloaded.empty()); // no repair asked for

    // The default condition waits for an idle product and an empty queue, which does not suit a
    // check that is followed by downloads. This one ends once Strings and the missing requirement
    // 3 have both been queued.
    verify (1, false, true, [&]
        {
            return downloaded.count (1) != 0 && downloaded.count (3) != 0;
        });
    // Requirement 4 counts as installed, so it must not come along.
    EXPECT_EQ (downloaded.count (4), 0u);

    // Stops the downloads first, as they would still report to the listener. The watch is a local
    // object and has to be removed before it goes out of scope, since the manager lives on until
    // the fixture is destroyed.
    manager->stopAll();
    manager->removeListener (&watch);
}

TEST_F (Verification, AnEmptyListMeansNotAvailable)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    // The total length is 0 although an entry is listed and its file is on disk, so neither the
    // entry nor the file can make the product available.
    manager->parseFileList (1, R"({"files": [{"NAME": "$pelorin$/Samples/a.plrs", "SIZE": 3}], "total_length": 0})");

    const LogCapture log;
    strings().progress.completion = 0.5;
    // Waits for the state, as the condition of the helper's default wait includes a stamp.
    verify (1, false, false, [this]
        {
            return strings().state.load() == ProductState::notAvailable;
        });

    // The old 0.5 must not stay on show for a product that is not available.
    EXPECT_EQ (strings().progress.completion.load(), 0.0);
    EXPECT_TRUE (log.lines().contains ("1 is not available"));
}

TEST_F (Verification, AStoppedCheckLeavesStateCompletionAndStamp)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    strings().state = ProductState::installed;
    strings().progress.completion = 1.0;
    // Older than the date of the product data. A check that was carried to its end would replace
    // it, while installed and 1.0 would look the same either way.
    strings().verifiedAgainst = "2024-01-01 00:00:00";

    // Run inside a job that is asked to stop, as the first-run pass runs it.
    struct StoppingRunner : juce::ThreadPoolJob
    {
        StoppingRunner (ProductManager& m, bool d) : juce::ThreadPoolJob ("StoppingRunner"), manager (m), deep (d) { }

        JobStatus runJob() override
        {
            // The stop is asked of this outer job. The VerifyJob is called directly and was never
            // added to the pool itself, so it has to notice the stop of the job it runs inside.
            signalJobShouldExit();
            ProductManager::VerifyJob (&manager, 1, deep, true, false).runJob();
            return jobHasFinished;
        }

        ProductManager& manager;
        bool deep;
    };

    for (bool deep : { false, true })
    {
        SCOPED_TRACE (deep ? "deep" : "quick");
        // Declared before the pool, so the pool is destroyed first. The false given to addJob
        // keeps the pool from deleting a runner that lives on the stack.
        StoppingRunner runner (*manager, deep);
        juce::ThreadPool pool (1);
        pool.addJob (&runner, false);
        ASSERT_TRUE (pool.waitForJobToFinish (&runner, 10000));
        // Delivers what the job may have posted, so a late change of state would be seen by the
        // checks below.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        EXPECT_EQ (strings().state.load(), ProductState::installed);
        EXPECT_EQ (strings().progress.completion.load(), 1.0);
        EXPECT_EQ (strings().verifiedAgainst, "2024-01-01 00:00:00");
        // The action must be back at none even after a stop, or the product would count as busy
        // and refuse further checks.
        EXPECT_EQ (strings().action.load(), Action::none);
        EXPECT_EQ (manager->getQueueSize(), 0);
    }
}

// A check holds the library while it looks: what it finds at the place a
// drive detached under it left says nothing about the product.
TEST_F (Verification, ACheckOfALibraryWhoseDriveGoesUnderItLeavesTheStateAsItWas)
{
    const auto drive = root.get().getChildFile ("Drives/studio");
    ScopedBoundDrive studio (root.get().getChildFile ("studio store"), drive, "size=16m");
    if (studio.whyNot().isNotEmpty())
        GTEST_SKIP() << studio.whyNot();
    // Plugged before the library is written, so the files lie on the drive and not in the folder
    // beneath it.
    ASSERT_TRUE (studio.plug());

    const auto noFstab = root.get().getChildFile ("fstab");
    ASSERT_TRUE (noFstab.replaceWithText (""));
    // The mounts come from the running system, while the other two sources have nothing to offer:
    // the fstab is empty and the folder for removable drives is never made.
    const ScopedDriveTables tables ({ juce::File ("/proc/self/mounts"), noFstab, root.get().getChildFile ("no removable drives") });

    const auto library = drive.getChildFile ("Pelorin library");
    const auto data = bytesOf ("abc");
    writeFile (library.getChildFile ("Samples/a.plrs"), data, listedTime);
    manager->placeholders["$pelorin$"] = library.getFullPathName();
    // Makes the drive known as if from an earlier run; the third case takes this knowledge away
    // again.
    manager->recordLibraryDrive (library);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    const struct
    {
        const char* what;
        int flags;     // umount2's, once the check holds the library
        int refusal;   // the unmount's errno
        bool counted;  // the check's finding is the product's state
        bool recorded; // the drive is known from an earlier run
    } cases[] = {
        { "unmounted", 0, EBUSY, true, true },
        { "detached lazily", MNT_DETACH, 0, false, true },
        { "detached lazily, never seen before", MNT_DETACH, 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Brings the drive back after a round that detached it.
        ASSERT_TRUE (studio.plug());
        if (! c.recorded)
            platform::DrivePresence::setRecordedDrives ({});
        strings().state = ProductState::installed;
        strings().verifiedAgainst = "2024-01-01 00:00:00";
        // -1 means that the hook has not run. 0 cannot serve for that, as it is the result of an
        // unmount that worked.
        int unmounted = -1;
        const LogCapture log;
        {
            const ScopedRaceHook hook ([&] (const char* step, const juce::String&)
                {
                    // Acts at the step where the check already holds the library, and only the
                    // first time, so the drive goes after the check has begun.
                    if (juce::String (step) == "verify-library-held" && unmounted < 0)
                        unmounted = studio.unplug (c.flags);
                });
            // Runs the job on this thread, so it has ended when the hook is taken away at the end
            // of the block.
            ProductManager::VerifyJob (manager.get(), 1, false, false, false).runJob();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        EXPECT_EQ (unmounted, c.refusal);
        EXPECT_EQ (strings().state.load(), ProductState::installed);
        // The state is installed in all three cases, so the stamp is what tells whether the
        // finding was taken over: the date of the product data if it was, the old one if not.
        EXPECT_EQ (strings().verifiedAgainst, c.counted ? "2024-06-01 12:00:00" : "2024-01-01 00:00:00");
        EXPECT_EQ (log.contains ("Not counting the check of Strings: the drive of " + library.getFullPathName()
                                 + " is not connected (" + drive.getFullPathName() + " is not mounted)"),
            ! c.counted)
            << log.lines().joinIntoString ("\n");
        // Nothing is said of the files at the empty place.
        EXPECT_FALSE (log.contains ("Strings: Files missing")) << log.lines().joinIntoString ("\n");
    }
}

TEST_F (Verification, AProductForANewerSystemIsIncompatible)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    // Higher than any version the port counts as running, so the product cannot fit.
    strings().data.MIN_MAC = "999.0";
    strings().progress.completion = 0.5;

    const LogCapture log;
    verify (1, false, false, [this]
        {
            return strings().state.load() == ProductState::incompatible;
        });
    // The 0.5 from before must not stay on show for a product that cannot be used.
    EXPECT_EQ (strings().progress.completion.load(), 0.0);
    EXPECT_TRUE (log.lines().contains ("Strings is incompativle with your OS Version"));

    // Without a minimum the check goes on to the files, finds them complete and brings the product
    // back to installed.
    strings().data.MIN_MAC = {};
    verify (1, false, false);
    EXPECT_EQ (strings().state.load(), ProductState::installed);

    // Compared with the macOS version the port counts as running, never with this system's own.
    const auto running = platform::PortSettings::getMacOSVersion();
    strings().data.MIN_MAC = "13.0";
    verify (1, false, false);
    EXPECT_EQ (strings().state.load(), ProductState::installed);

    // 12.7 is below the 13.0 asked for. With the same file and the same list, the changed version
    // alone turns installed into incompatible.
    platform::PortSettings::setMacOSVersion ("12.7");
    verify (1, false, false, [this]
        {
            return strings().state.load() == ProductState::incompatible;
        });
    // Reached even if the wait above fails, since a failed assertion in verify leaves only that
    // helper.
    platform::PortSettings::setMacOSVersion (running);
}

TEST_F (Verification, ABusyProductIsLeftAlone)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    strings().state = ProductState::notInstalled;
    // Set by hand with no download running, so nothing but a check could change the product.
    strings().action = Action::downloading;

    // The file is there and correct, so a check that ran would set the state to installed and
    // leave a stamp. Both the deep and the quick kind must be turned away.
    manager->verifyProduct (1, true, true);
    manager->verifyProduct (1, false, false);
    // Gives a job on another thread time to run, and the loop after it time to deliver its result.
    juce::Thread::sleep (50);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (strings().action.load(), Action::downloading);
    EXPECT_EQ (strings().state.load(), ProductState::notInstalled);
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_TRUE (strings().verifiedAgainst.isEmpty());
}

// A check counts for this run's product data only when it was queued after
// the data arrived; one the data asks for while the product is busy is not
// lost but follows the end of the product's action.
TEST_F (Verification, OnlyACheckQueuedAfterTheDataCountsAndABusyProductGetsItLater)
{
    using RunCheck = ProductManager::RunCheck;
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });
    strings().state = ProductState::installed;

    // No product data has arrived in this run, so there is nothing yet that a check could count
    // for.
    EXPECT_EQ (manager->getRunCheck (1), RunCheck::awaitingData);
    // The order is the point: the check is queued first and the data arrives after it. The check
    // still runs and leaves its stamp, but it does not make the product checked.
    manager->verifyProduct (1, false, false);
    manager->productDataArrived (1);
    ASSERT_TRUE (pumpUntil ([this]
        {
            return strings().verifiedAgainst.isNotEmpty();
        }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (manager->getRunCheck (1), RunCheck::checking) << "the check was queued before the data came";

    // Makes the product busy, so the check asked for next cannot start and the run's check stays
    // open.
    strings().action = Action::downloading;
    manager->verifyProduct (1, false, false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (manager->getRunCheck (1), RunCheck::checking);

    // Cleared so that the stamp found at the end must come from the check that follows.
    strings().verifiedAgainst = {};
    strings().action = Action::none;
    // Tells the manager that the action is over. Setting the action alone sends no notice, and the
    // waiting check starts on this one.
    manager->sendStateUpdate (1);
    ASSERT_TRUE (pumpUntil ([this]
        {
            return manager->getRunCheck (1) == RunCheck::checked;
        }));
    EXPECT_EQ (strings().state.load(), ProductState::installed);
    EXPECT_FALSE (strings().verifiedAgainst.isEmpty());

    // Failed data replaces even a finished check, as the check no longer stands for data of this
    // run.
    manager->productDataFailed (1);
    EXPECT_EQ (manager->getRunCheck (1), RunCheck::dataFailed);
}

TEST_F (Verification, CallsFromOtherThreadsArriveOnTheMessageThread)
{
    const auto data = bytesOf ("abc");
    writeFile (content.getChildFile ("Samples/a.plrs"), data, listedTime);
    publish (1, { entry ("$pelorin$/Samples/a.plrs", data, listedTime) });

    // join waits until the call has returned. This thread is the message thread and has not run
    // its loop since, so the missing stamp below shows that the result was not delivered from the
    // other thread.
    ScopedThread ([this]
        {
            manager->verifyProduct (1, false, false);
        })
        .join();
    EXPECT_TRUE (strings().verifiedAgainst.isEmpty());

    // Now the loop runs, and the check asked for by the other thread comes to its end.
    ASSERT_TRUE (pumpUntil ([this]
        {
            return strings().verifiedAgainst.isNotEmpty();
        }));
    EXPECT_EQ (strings().state.load(), ProductState::installed);
}

TEST (VerifiedChecksumsCache, IsNotWrittenThroughAnotherUsersLinkBelowTheHome)
{
    const AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const ScopedTestRoot root;
    const auto file = VerifiedChecksums::fileFor (7);
    const auto victim = root.get().getChildFile ("victim");
    ASSERT_TRUE (victim.createDirectory());
    // Makes the folder two levels above the file, since the link has to take the name of the one
    // between them.
    ASSERT_TRUE (file.getParentDirectory().getParentDirectory().createDirectory());
    other.plantLink (file.getParentDirectory(), victim);

    VerifiedChecksums checksums (
        std::make_shared<const Quelm::ProductDataCache> (platform::UsersFolder::openPrivate (applicationDataFolder(), 0700)), 7);
    // The value is held by the object; save is the step that would write it through the link.
    checksums.set ("a.wav", 1);
    checksums.save();

    // Counts files and folders, so neither the list nor a temporary file may have been made behind
    // the link.
    EXPECT_EQ (victim.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // The refusal can be asked for afterwards and names the owner of the link, so the user can
    // tell whom to ask.
    EXPECT_TRUE (checksums.getRefusal().contains ("another user's (" + other.login() + ")")) << checksums.getRefusal();
}

// What another user puts at the name of the user's own cached list after the
// cache has looked at it and before it opens it.
TEST (ProductDataCacheRace, AnEntryPutInPlaceOfTheUsersFileBeforeItIsOpenedIsRefusedNamingItsOwner)
{
    const AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    for (const auto planted : { PdcPlanted::file, PdcPlanted::link, PdcPlanted::pipe })
    {
        SCOPED_TRACE ((int) planted);
        // A new root for each kind, so that nothing planted in one round is met in the next.
        const ScopedTestRoot root;
        const auto data = applicationDataFolder();
        // Must be the path that the read below makes from Part::products and "7.json", because the
        // hook compares it with the path it is given.
        const auto own = data.getChildFile ("cache/products/7.json");
        const auto victim = root.get().getChildFile ("victim.json");
        ASSERT_TRUE (own.getParentDirectory().createDirectory());
        ASSERT_TRUE (own.replaceWithText ("{\"own\":1}"));
        ASSERT_TRUE (victim.replaceWithText ("{\"theirs\":1}"));

        // Built while the user's own file is still in place, so the exchange happens later, inside
        // read.
        const Quelm::ProductDataCache cache (platform::UsersFolder::openPrivate (data, 0700));
        int exchanged = 0;
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
            {
                // The counter is reached only when step and path both match, so other steps do not
                // count. The first match makes the exchange; any further one returns here but
                // still raises the count.
                if (juce::String (step) != "cache-before-open" || detail != own.getFullPathName() || exchanged++ > 0)
                    return;

                ASSERT_EQ (::unlink (own.getFullPathName().toRawUTF8()), 0);

                // The three kinds need different care: a file opens normally and gives itself away
                // only by its owner, a link would lead to victim, and opening a pipe for reading
                // would wait for a writer.
                if (planted == PdcPlanted::file)
                    ASSERT_TRUE (own.replaceWithText ("{\"theirs\":1}"));
                else if (planted == PdcPlanted::link)
                    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), own.getFullPathName().toRawUTF8()), 0);
                else
                    ASSERT_EQ (::mkfifo (own.getFullPathName().toRawUTF8(), 0666), 0);

                // The entry is made by this user and then handed over, since it is the owner that
                // the cache has to notice.
                other.giveAway (own);
            });

        juce::String whyNot;
        // 1 << 20 limits the read to 1 MiB, far more than the few bytes here, so the size cannot
        // be the reason for the refusal.
        const auto bytes = cache.read (Quelm::ProductDataCache::Part::products, "7.json", 1 << 20, whyNot);

        // Exactly one match: the hook did run, so the refusal is not that of an untouched file,
        // and the cache did not try the same file a second time.
        EXPECT_EQ (exchanged, 1);
        // The text after << is evaluated only when the expectation fails, and then bytes does hold
        // a value.
        EXPECT_FALSE (bytes.has_value()) << *bytes;
        EXPECT_TRUE (whyNot.contains ("another user's (" + other.login() + ")")) << whyNot;
    }
}
