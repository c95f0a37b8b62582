/*
 * Writes zip archives into a temporary folder through ZipArchive, reads them back through it and
 * through ZipFile, and compares names, sizes, times, bytes and error texts. Archives the writer
 * would not make come from elsewhere: writeRawArchive builds them with libzip directly, and the
 * last test damages the bytes of a sound one. An archive has to be closed before its file is
 * opened for reading, since a zip's directory is written at its end. The refusals are compared as
 * text, through message, or by the exception's type.
 */
#include <gtest/gtest.h>

#include "support/ZipArchive.h"
#include "support/ZipFile.h"
#include "tests/support/TestHelpers.h"

#include <sys/stat.h>
#include <zip.h>

using Quelm::ZipArchive;
using Mode = Quelm::ZipArchive::Mode;
using testing_support::TempFolder;

namespace
{

// Gives the text of the exception that f throws, or an empty string when it throws nothing. A
// comparison with an expected text therefore also fails when a call that should be refused goes
// through.
juce::String message (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// The inode tells a file that was written in place from a new one renamed over the old name: the
// path stays the same, the number does not.
ino_t zipFileInode (const juce::File& f)
{
    // The empty braces zero the structure, so that a failing stat gives inode 0 rather than a
    // random number.
    struct stat st
    {
    };
    ::stat (f.getFullPathName().toRawUTF8(), &st);
    return st.st_ino;
}

/** An archive made with libzip itself, for entries our writer never makes. */
void writeRawArchive (const juce::File& file, const std::vector<std::pair<const char*, const char*>>& entries, const char* linkName = nullptr)
{
    // The function returns void because the ASSERT macros leave it with a plain return.
    int error = 0;
    auto* za = zip_open (file.getFullPathName().toRawUTF8(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE (za, nullptr);

    for (auto& [name, text] : entries)
    {
        // The final 0 of zip_source_buffer leaves the text with the caller, and libzip reads it at
        // zip_close, so the strings must live until then. The literals in the tests do.
        const auto index = zip_file_add (za, name, zip_source_buffer (za, text, std::strlen (text), 0), 0);
        ASSERT_GE (index, 0) << name;

        // For a Unix entry the upper 16 bits of the external attributes hold the file mode:
        // S_IFLNK | 0777 is 0xA1FF, shifted to 0xA1FF0000. The entry's text then serves as the
        // link's target.
        if (linkName != nullptr && std::strcmp (name, linkName) == 0)
            zip_file_set_external_attributes (za, (zip_uint64_t) index, 0, ZIP_OPSYS_UNIX, (zip_uint32_t) (S_IFLNK | 0777) << 16);
    }

    ASSERT_EQ (zip_close (za), 0);
}

TEST (ZipArchive, RoundTripThroughCreateReadAndUpdate)
{
    TempFolder temp;
    const auto archive = temp / "a.zip";
    const auto source = temp / "source.bin";
    // Random bytes hardly compress, so this entry makes up nearly all of the archive's size, which
    // the size check after the update relies on. The fixed seed gives the same bytes on each run.
    juce::MemoryBlock random (70000);
    juce::Random (7).fillBitsRandomly (random.getData(), random.getSize());
    ASSERT_TRUE (source.replaceWithData (random.getData(), random.getSize()));
    // The DOS time of a zip entry counts in steps of two seconds. 1600000000 and 1500000000
    // seconds are both even, so the exact comparisons after reading can hold.
    ASSERT_TRUE (source.setLastModificationTime (juce::Time (1600000000000)));

    {
        ZipArchive zip;
        zip.open (archive.getFullPathName(), Mode::create);
        // The accented letter takes two bytes in UTF-8, so reading it back checks the encoding as
        // well.
        zip.addText ("docs/a.txt", juce::String::fromUTF8 ("caf\xc3\xa9"), -1);
        zip.addData ("docs/b/c.txt", juce::MemoryBlock ("abc", 3), 9);
        juce::MemoryInputStream stream ("stored bytes", 12, false);
        zip.add ("stored.txt", stream, 0, juce::Time (1500000000000));
        zip.addFile ("source.bin", source.getFullPathName(), -1);
        EXPECT_TRUE (zip.close());
    }

    {
        ZipArchive zip;
        zip.open (archive.getFullPathName(), Mode::read);
        EXPECT_EQ (zip.getEntryNames(), juce::StringArray ({ "docs/a.txt", "docs/b/c.txt", "stored.txt", "source.bin" }));
        EXPECT_EQ (zip.getNumEntries(), 4u);
        EXPECT_FALSE (zip.isZip64());
        EXPECT_TRUE (zip.contains ("DOCS/A.TXT"));
        EXPECT_FALSE (zip.contains ("a.txt"));
        EXPECT_EQ (zip.getEntrySize ("source.bin"), 70000);
        EXPECT_EQ (zip.extractToString ("docs/a.txt"), juce::String::fromUTF8 ("caf\xc3\xa9"));

        juce::MemoryOutputStream out;
        EXPECT_EQ (zip.extract ("stored.txt", out), juce::Time (1500000000000));
        EXPECT_EQ (out.toString(), "stored bytes");

        const auto copy = temp / "copy.bin";
        zip.extractToFile ("source.bin", copy.getFullPathName());
        juce::MemoryBlock copied;
        copy.loadFileAsData (copied);
        EXPECT_EQ (copied, random);
        EXPECT_EQ (copy.getLastModificationTime().toMilliseconds(), 1600000000000);

        EXPECT_THROW (zip.extractToString ("missing.txt"), Quelm::Exception);
    }

    // JUCE's reader reads what we wrote.
    {
        Quelm::ZipFile zip (archive);
        juce::MemoryOutputStream out;
        EXPECT_TRUE (zip.extractEntry ("STORED.TXT", out).wasOk());
        EXPECT_EQ (out.toString(), "stored bytes");
        EXPECT_EQ (zip.extractEntry ("nothing", out).getErrorMessage(), "Failed to find file in the zip file");
    }

    // Update: removal is case-sensitive and takes a folder's contents; the
    // archive is written anew and renamed over the old one.
    const auto sizeBefore = archive.getSize();
    // Taken before the update opens the archive, as it is compared once the update has closed.
    const auto inodeBefore = zipFileInode (archive);
    {
        ZipArchive zip;
        zip.open (archive.getFullPathName(), Mode::update);
        // Here "docs" takes docs/a.txt and docs/b/c.txt along, while "STORED.TXT" matches nothing
        // and stored.txt stays. The names listed before the close already show the removals and
        // the addition.
        zip.remove ({ "docs", "STORED.TXT" });
        zip.addText ("new.txt", "new", -1);
        EXPECT_EQ (zip.getEntryNames(), juce::StringArray ({ "stored.txt", "source.bin", "new.txt" }));
        EXPECT_TRUE (zip.close());
    }
    EXPECT_NE (zipFileInode (archive), inodeBefore);
    // Two small entries went and one came, so the size may grow by a few headers at most. A second
    // copy of the 70000 bytes would exceed the bound by far.
    EXPECT_LT (archive.getSize(), sizeBefore + 200);

    ZipArchive zip;
    zip.open (archive.getFullPathName(), Mode::read);
    EXPECT_EQ (zip.getEntryNames(), juce::StringArray ({ "stored.txt", "source.bin", "new.txt" }));
    EXPECT_EQ (zip.extractToString ("new.txt"), "new");
    EXPECT_EQ (zip.getEntrySize ("source.bin"), 70000);

    // Removing everything leaves an empty archive, not a missing file.
    zip.open (archive.getFullPathName(), Mode::update);
    // The same object went from reading to updating without a close between, so open has to let go
    // of the earlier archive itself.
    zip.remove ({ "stored.txt", "source.bin", "new.txt" });
    EXPECT_TRUE (zip.close());
    zip.open (archive.getFullPathName(), Mode::read);
    EXPECT_EQ (zip.getNumEntries(), 0u);
}

TEST (ZipArchive, ModesAndArgumentsAreChecked)
{
    TempFolder temp;
    const auto path = (temp / "x.zip").getFullPathName();
    const auto missing = (temp / "missing.zip").getFullPathName();
    ZipArchive zip;

    EXPECT_EQ (message ([&]
                   {
                       zip.open (path, (Mode) 5);
                   }),
        "zip: invalid parameter");
    EXPECT_EQ (message ([&]
                   {
                       zip.open (missing, Mode::read);
                   }),
        "zip: cannot open archive: '" + missing + "'");
    EXPECT_EQ (message ([&]
                   {
                       zip.open (missing, Mode::update);
                   }),
        "zip: cannot open archive: '" + missing + "'");
    // A refused open leaves the object closed, so it can be opened again, as happens further down.
    EXPECT_EQ (zip.getMode(), Mode::closed);
    // Only the part before the first colon is compared. A call that throws nothing gives an empty
    // string and still fails the check.
    EXPECT_EQ (message ([&]
                   {
                       zip.open ((temp / "no/such/folder.zip").getFullPathName(), Mode::create);
                   })
                   .upToFirstOccurrenceOf (":", false, false),
        "zip");
    // The archive is closed here, yet the empty text is reported as a bad parameter and the next
    // call's text as a bad operation: the arguments are checked before the mode.
    EXPECT_EQ (message ([&]
                   {
                       zip.addText ("a", "", -1);
                   }),
        "zip: invalid parameter");
    EXPECT_EQ (message ([&]
                   {
                       zip.addText ("a", "text", -1);
                   }),
        "zip: invalid operation");

    zip.open (path, Mode::create);
    EXPECT_EQ (message ([&]
                   {
                       zip.getEntryNames();
                   }),
        "zip: invalid operation");
    EXPECT_EQ (message ([&]
                   {
                       zip.addText ("", "text", -1);
                   }),
        "zip: invalid parameter");
    EXPECT_EQ (message ([&]
                   {
                       zip.addNameOnly ("folder/");
                   }),
        "zip: invalid parameter");
    juce::MemoryInputStream empty (nullptr, 0, false);
    EXPECT_EQ (message ([&]
                   {
                       zip.add ("e", empty, -1, {});
                   }),
        "zip: cannot obtain associated input sequence size: 'istream'");
    EXPECT_EQ (message ([&]
                   {
                       zip.addFile ("f", missing, -1);
                   }),
        "zip: cannot open file: '" + missing + "'");
    // The refusals above must not spoil the open archive: a sound entry can still be added and the
    // close succeeds.
    zip.addText ("a.txt", "a", -1);
    EXPECT_TRUE (zip.close());

    zip.open (path, Mode::read);
    EXPECT_EQ (message ([&]
                   {
                       zip.addText ("b.txt", "b", -1);
                   }),
        "zip: invalid operation");
    EXPECT_EQ (message ([&]
                   {
                       zip.remove ({ "a.txt" });
                   }),
        "zip: invalid operation");

    // A moved archive takes the open file along.
    ZipArchive moved (std::move (zip));
    EXPECT_EQ (zip.getMode(), Mode::closed);
    EXPECT_EQ (moved.extractToString ("a.txt"), "a");
}

TEST (ZipFile, HostileArchivesWriteNothing)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> entries;
        const char* link;
        const char* refusal;
    };

    // Each case puts a harmless entry before the bad one. An extraction that checked entries one
    // at a time would have written fine.txt before it met the refusal.
    const Case cases[] = {
        { { { "fine.txt", "ok" }, { "../evil.txt", "x" } }, nullptr, "leads outside" },
        { { { "fine.txt", "ok" }, { "a/../../evil.txt", "x" } }, nullptr, "leads outside" },
        { { { "fine.txt", "ok" }, { "/tmp/evil.txt", "x" } }, nullptr, "leads outside" },
        { { { "fine.txt", "ok" }, { "link", "/etc" } }, "link", "is a link" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.entries.back().first);
        TempFolder temp;
        const auto archive = temp / "hostile.zip";
        // The target lies two folders down, so an entry that climbs one level out of it would
        // still land inside the test's own folder.
        const auto target = (temp / "target").getChildFile ("inside");
        ASSERT_TRUE (target.createDirectory());
        writeRawArchive (archive, c.entries, c.link);

        Quelm::ZipFile zip (archive);
        const auto result = zip.uncompressTo (target);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.refusal)) << result.getErrorMessage();
        EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "nothing beside the archive and the target";
    }
}

TEST (ZipFile, TruncatedOrLyingArchivesFailCleanly)
{
    TempFolder temp;
    const auto archive = temp / "good.zip";
    juce::MemoryBlock payload (5000);
    juce::Random (3).fillBitsRandomly (payload.getData(), payload.getSize());
    {
        ZipArchive zip;
        zip.open (archive.getFullPathName(), Mode::create);
        // patch below looks for exactly 5000, so the compressed size has to equal the payload's
        // size too, which a stored entry gives.
        zip.addData ("payload.bin", payload, 0);
        ASSERT_TRUE (zip.close());
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (archive.loadFileAsData (bytes));

    // Cut in the middle: no central directory is left.
    const auto cut = temp / "cut.zip";
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    ZipArchive zip;
    EXPECT_THROW (zip.open (cut.getFullPathName(), Mode::read), Quelm::Exception);
    EXPECT_EQ (zip.getMode(), Mode::closed);

    // Every size field claims ten times the bytes that are there.
    auto* b = static_cast<unsigned char*> (bytes.getData());
    // Changes a field only where it holds 5000, bytes 88 13 00 00, into 50000, bytes 50 C3 00 00.
    // The copy goes through memcpy because a header may start at an odd address.
    auto patch = [] (unsigned char* at)
    {
        if (juce::ByteOrder::littleEndianInt (at) == 5000)
        {
            const auto lie = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 50000);
            std::memcpy (at, &lie, 4);
        }
    };

    // A local header has 30 fixed bytes, and the last field patched ends at offset 28, so the
    // bound keeps every patch inside the block.
    for (size_t i = 0; i + 30 < bytes.getSize(); ++i)
    {
        if (std::memcmp (b + i, "PK\x03\x04", 4) == 0)
        {
            // The compressed and full sizes stand at offsets 18 and 22 of a local header, but at
            // 20 and 24 of a central directory entry. Both places are changed, so the two headers
            // agree with each other and only the data contradicts them.
            patch (b + i + 18);
            patch (b + i + 22);
        }
        else if (std::memcmp (b + i, "PK\x01\x02", 4) == 0)
        {
            patch (b + i + 20);
            patch (b + i + 24);
        }
    }

    const auto lying = temp / "lying.zip";
    ASSERT_TRUE (lying.replaceWithData (bytes.getData(), bytes.getSize()));

    // Either step may be the one that throws: the test does not fix whether the lie is noticed at
    // the open or at the read.
    EXPECT_THROW (
        {
            zip.open (lying.getFullPathName(), Mode::read);
            zip.extractToString ("payload.bin");
        },
        Quelm::Exception);

    // This reader still lists the entry, so the failure has to come from the extraction, and no
    // partial file may remain in the target.
    Quelm::ZipFile reader (lying);
    ASSERT_EQ (reader.getNumEntries(), 1);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (reader.extractEntry (0, out).failed());

    const auto target = temp / "target";
    ASSERT_TRUE (target.createDirectory());
    EXPECT_TRUE (reader.uncompressTo (target).failed());
    EXPECT_FALSE (target.getChildFile ("payload.bin").exists());
}

} // namespace
