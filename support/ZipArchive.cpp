/*
 * Wraps one libzip handle together with its path and mode. open() sets the three together and
 * close() resets them, and nearly every operation first checks the mode, which also keeps calls on
 * a closed archive from reaching a null handle. Additions and removals only queue changes in
 * libzip; close() has them written and reports success, while the destructor, move assignment and
 * a new open() close without passing that result on. Adding funnels into addBuffer(), extracting
 * into extract(), and libzip failures become exceptions except in close().
 */
#include "support/ZipArchive.h"

#include "platform/ReplacementFile.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Quelm
{

namespace
{
    juce::String libraryErrorText (int code)
    {
        zip_error_t error;
        zip_error_init_with_code (&error, code);
        // The text belongs to the error object, so it is copied before zip_error_fini() releases
        // it.
        const juce::String text (zip_error_strerror (&error));
        zip_error_fini (&error);
        return text;
    }

    /** The end record of an archive without entries. */
    juce::MemoryBlock emptyArchive()
    {
        // The remaining 18 bytes are zero, which states no entries and no comment.
        const unsigned char record[22] = { 'P', 'K', 5, 6 };
        return { record, sizeof (record) };
    }

    bool writeEmptyArchive (const juce::File& file)
    {
        // Through a new file and a rename, as libzip writes its archives.
        platform::ReplacementFile replacement (file);
        const auto data = emptyArchive();
        // The chain stops at the first failure, so commit() is reached only with the whole record
        // written.
        return replacement.create (0666) && replacement.write (data.getData(), data.getSize()) && replacement.commit();
    }

    /** The deflate level for libzip from miniz-style level-and-flags. */
    int compressionLevel (int levelAndFlags)
    {
        // Only the low four bits are the level, so 0x106 gives 6, and 10 is lowered to 9. A
        // negative value must be caught first, as masking would turn it into some level.
        return levelAndFlags < 0 ? -1 : juce::jmin (9, levelAndFlags & 0xf);
    }
} // namespace

ZipArchive::~ZipArchive()
{
    // Writes pending changes. A caller who needs to know whether that worked must call close()
    // itself.
    close();
}

ZipArchive::ZipArchive (ZipArchive&& other) noexcept
{
    // The members start out closed, so the swap leaves the other object closed and the handle with
    // a single owner.
    swap (other);
}

ZipArchive& ZipArchive::operator= (ZipArchive&& other) noexcept
{
    // Without this test, assigning an archive to itself would write and close it.
    if (this != &other)
    {
        close();
        swap (other);
    }

    return *this;
}

void ZipArchive::swap (ZipArchive& other) noexcept
{
    std::swap (archive, other.archive);
    std::swap (path, other.path);
    std::swap (mode, other.mode);
}

//==============================================================================
void ZipArchive::open (const juce::String& newPath, Mode newMode)
{
    // Runs before the new mode is checked, so the previous archive is closed even when this call
    // then throws.
    close();

    int flags = 0;

    switch (newMode)
    {
        case Mode::read: flags = ZIP_RDONLY | ZIP_CHECKCONS; break;
        case Mode::update: flags = ZIP_CHECKCONS; break;
        case Mode::create:
        case Mode::createZip64: flags = ZIP_CREATE | ZIP_TRUNCATE; break;
        case Mode::closed:
        default: throw InvalidParameter();
    }

    // A relative path is resolved again by isZip64() and when an empty archive is closed, so the
    // working directory should stay the same while the archive is open.
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (newPath));

    // libzip first touches the file when it writes it at close, which must not
    // be the first news that the folder cannot take it.
    if ((newMode == Mode::create || newMode == Mode::createZip64)
        && (file.isDirectory() || ::access (file.getParentDirectory().getFullPathName().toRawUTF8(), W_OK) != 0))
        throw IOError (newPath, "cannot open archive");

    int error = 0;
    archive = zip_open (newPath.toRawUTF8(), flags, &error);

    if (archive == nullptr)
    {
        // Missing or unreadable files become IOError. Other codes, such as for a file that is no
        // zip archive, keep libzip's text, built from the code because there is no handle to ask.
        if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ)
            throw IOError (newPath, "cannot open archive");

        throw Exception (libraryErrorText (error), "libzip");
    }

    // Set only after success, so a failed open() leaves the object closed.
    path = newPath;
    mode = newMode;
}

bool ZipArchive::close() noexcept
{
    if (archive == nullptr)
        return true;

    bool written = true;

    if (mode == Mode::read)
    {
        zip_discard (archive);
    }
    else if (countEntries() == 0)
    {
        // libzip writes no file for an archive without entries (and deletes
        // one that lost them all); an empty archive is still an archive.
        zip_discard (archive);
        written = writeEmptyArchive (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    }
    else if (zip_close (archive) != 0)
    {
        // A failed zip_close() keeps the handle alive. Its error text has to be read first, and
        // the handle must then be discarded or it would leak.
        Logging::logMessage ("Could not write the zip archive " + path + ": " + zip_strerror (archive), LogLevel::error);
        zip_discard (archive);
        written = false;
    }

    // Reset on failure too, so changes that could not be written are gone and a second close()
    // does nothing and returns true.
    archive = nullptr;
    path = {};
    mode = Mode::closed;
    return written;
}

//==============================================================================
void ZipArchive::requireMode (std::initializer_list<Mode> allowed) const
{
    // No caller lists closed, so a closed archive is refused everywhere. An archive being created
    // is not readable either: it has to be closed and opened again first.
    for (auto m : allowed)
        if (m == mode)
            return;

    throw InvalidOperation();
}

// Reports the last error stored in the handle, so it must directly follow the failing call, with
// no other libzip call between.
void ZipArchive::throwLibraryError() const
{
    throw Exception (zip_strerror (archive), "libzip");
}

// Throws when the name is missing. contains() makes the same look-up without throwing, so both
// agree on which names exist.
juce::int64 ZipArchive::locate (const juce::String& name) const
{
    const auto index = zip_name_locate (archive, name.toRawUTF8(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);

    if (index < 0)
        throwLibraryError();

    return index;
}

bool ZipArchive::isZip64() const
{
    // Looks at the file on disk, so changes still pending in update mode do not count.
    requireReadable();

    // A ZIP64 archive has the ZIP64 end locator right before the end record.
    juce::FileInputStream in (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    if (in.failedToOpen())
        throw IOError (path, "cannot open archive");

    const auto total = in.getTotalLength();
    // The end record has 22 bytes, its comment up to 65535, and the locator before it 20; the
    // search never needs more than that.
    const auto tailSize = (int) juce::jmin<juce::int64> (total, 22 + 65535 + 20);
    juce::MemoryBlock tail ((size_t) tailSize);
    in.setPosition (total - tailSize);

    if (in.read (tail.getData(), tailSize) != tailSize)
        throw IOError (path, "cannot read archive");

    const auto* bytes = static_cast<const char*> (tail.getData());

    // Searches backwards, so the last end record decides. In a 1000-byte file without a comment it
    // is found at 978 and the locator is expected at 958. A file under 22 bytes skips the loop,
    // and one of exactly 22 has no room for a locator; both give false.
    for (int i = tailSize - 22; i >= 0; --i)
        if (std::memcmp (bytes + i, "PK\x05\x06", 4) == 0)
            return i >= 20 && std::memcmp (bytes + i - 20, "PK\x06\x07", 4) == 0;

    return false;
}

unsigned ZipArchive::getNumEntries() const
{
    requireReadable();
    return countEntries();
}

unsigned ZipArchive::countEntries() const noexcept
{
    unsigned count = 0;
    const auto total = zip_get_num_entries (archive, 0);
    zip_stat_t st;

    // Removed entries keep their index until the archive is written.
    for (zip_int64_t i = 0; i < total; ++i)
        if (zip_stat_index (archive, (zip_uint64_t) i, 0, &st) == 0)
            ++count;

    return count;
}

juce::StringArray ZipArchive::getEntryNames() const
{
    requireReadable();
    juce::StringArray names;
    const auto total = zip_get_num_entries (archive, 0);

    for (zip_int64_t i = 0; i < total; ++i)
    {
        zip_stat_t st;

        // remove() compares against names escaped in the same way, so a name from this list can be
        // passed to it as it is.
        if (zip_stat_index (archive, (zip_uint64_t) i, ZIP_FL_ENC_GUESS, &st) == 0)
            names.add (UntrustedText::escapedBytes (st.name)); // libzip passes overlong forms as UTF-8
        else if (zip_error_code_zip (zip_get_error (archive)) != ZIP_ER_DELETED)
            throwLibraryError();
    }

    return names;
}

bool ZipArchive::contains (const juce::String& name) const
{
    requireReadable();

    if (name.isEmpty())
        throw InvalidParameter();

    return zip_name_locate (archive, name.toRawUTF8(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS) >= 0;
}

juce::int64 ZipArchive::getEntrySize (const juce::String& name) const
{
    requireReadable();

    if (name.isEmpty())
        throw InvalidParameter();

    zip_stat_t st;

    if (zip_stat_index (archive, (zip_uint64_t) locate (name), 0, &st) != 0)
        throwLibraryError();

    // The uncompressed size as the archive states it; nothing is unpacked to verify it.
    return (juce::int64) st.size;
}

//==============================================================================
juce::Time ZipArchive::extract (const juce::String& name, juce::OutputStream& out)
{
    requireReadable();

    if (name.isEmpty())
        throw InvalidParameter();

    const auto index = (zip_uint64_t) locate (name);
    zip_stat_t st;

    if (zip_stat_index (archive, index, 0, &st) != 0)
        throwLibraryError();

    // Closes the entry on every way out, including the exceptions below.
    std::unique_ptr<zip_file_t, decltype (&zip_fclose)> entry (zip_fopen_index (archive, index, 0), &zip_fclose);

    if (entry == nullptr)
        throwLibraryError();

    // libzip checks the entry's length and CRC as it reads, so an archive that
    // claims more than it holds, or other bytes, ends in an error here.
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto got = zip_fread (entry.get(), buffer, 65536);

        if (got < 0)
            throw Exception (zip_file_strerror (entry.get()), "libzip");

        if (got == 0)
            break;

        // Earlier blocks are already in the stream when a later one fails. A caller that needs all
        // or nothing must write to something it can drop, as extractToFile() does.
        if (! out.write (buffer, (size_t) got))
            throw Exception ("cannot write the entry '" + name + "'", "zip");
    }

    // zip times are in seconds, juce::Time counts milliseconds.
    return juce::Time ((juce::int64) st.mtime * 1000);
}

void ZipArchive::extractToFile (const juce::String& name, const juce::String& filePath)
{
    requireReadable();

    if (name.isEmpty())
        throw InvalidParameter();

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (filePath);
    platform::ReplacementFile replacement (target);

    if (! replacement.create (0666))
        throw IOError (filePath, "cannot open file");

    platform::ReplacementFile::Stream out (replacement);
    // An exception here skips commit(), so an existing target is not replaced by part of an entry.
    const auto time = extract (name, out);

    if (! replacement.commit())
        throw IOError (filePath, "cannot write file");

    // Must follow commit(), since only then is the target the new file. Time 0 is taken as no
    // time, and the file keeps the one it got from being written.
    if (time.toMilliseconds() != 0)
        target.setLastModificationTime (time);
}

juce::String ZipArchive::extractToString (const juce::String& name)
{
    juce::MemoryOutputStream out;
    extract (name, out);
    return out.toUTF8();
}

//==============================================================================
void ZipArchive::remove (const juce::StringArray& names)
{
    requireMode ({ Mode::update });

    // The whole list is checked before anything is deleted. An empty name would otherwise match
    // every entry starting with "/".
    if (names.isEmpty() || names.contains (juce::String()))
        throw InvalidParameter();

    const auto total = zip_get_num_entries (archive, 0);

    for (zip_int64_t i = 0; i < total; ++i)
    {
        zip_stat_t st;

        if (zip_stat_index (archive, (zip_uint64_t) i, ZIP_FL_ENC_GUESS, &st) != 0)
        {
            if (zip_error_code_zip (zip_get_error (archive)) == ZIP_ER_DELETED)
                continue;

            throwLibraryError();
        }

        const auto entryName = UntrustedText::escapedBytes (st.name);

        for (auto& n : names)
        {
            // The added slash limits the match to the folder: "docs" takes "docs/a.txt" but not
            // "docs2/a.txt".
            if (entryName == n || entryName.startsWith (n + "/"))
            {
                if (zip_delete (archive, (zip_uint64_t) i) != 0)
                    throwLibraryError();
                // One match is enough; a second name matching the same entry would try to delete
                // it twice.
                break;
            }
        }
    }
}

void ZipArchive::setEntryOptions (juce::int64 index, int levelAndFlags, juce::Time time)
{
    const auto level = compressionLevel (levelAndFlags);

    // Level 0 means store, so it selects the method. For deflate, libzip reads 0 as its default
    // level, which is what the negative value is turned into.
    if (zip_set_file_compression (archive, (zip_uint64_t) index, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
            (zip_uint32_t) juce::jmax (0, level))
            != 0
        || zip_file_set_mtime (archive, (zip_uint64_t) index, (time_t) (time.toMilliseconds() / 1000), 0) != 0)
        throwLibraryError();
}

// Ownership moves in steps: the copy is ours until the source exists, the source is ours until
// zip_file_add() succeeds, and from then on the archive owns both. Each failure branch frees just
// what is still ours; freeing the source frees the copy with it.
void ZipArchive::addBuffer (const juce::String& name, const void* data, size_t size, int levelAndFlags, juce::Time time)
{
    // libzip reads its sources when the archive is written, so it gets a copy
    // of its own that it frees.
    auto* copy = std::malloc (size);

    if (copy == nullptr)
        throw Exception ("out of memory", "zip");

    std::memcpy (copy, data, size);
    auto* source = zip_source_buffer (archive, copy, size, 1);

    if (source == nullptr)
    {
        std::free (copy);
        throwLibraryError();
    }

    const auto index = zip_file_add (archive, name.toRawUTF8(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);

    if (index < 0)
    {
        zip_source_free (source);
        throwLibraryError();
    }

    setEntryOptions (index, levelAndFlags, time);
}

void ZipArchive::add (const juce::String& name, juce::InputStream& in, int levelAndFlags, juce::Time modificationTime)
{
    requireWritable();

    if (name.isEmpty())
        throw InvalidParameter();

    const auto size = in.getTotalLength();
    juce::MemoryBlock data;

    if (size > 0 && in.setPosition (0))
        in.readIntoMemoryBlock (data, size);

    // The length must be known and above zero, and the stream must deliver all of it. An empty
    // stream is therefore refused, and so is an empty file given to addFile().
    if (size <= 0 || (juce::int64) data.getSize() != size)
        throw IOError ("istream", "cannot obtain associated input sequence size");

    addBuffer (name, data.getData(), data.getSize(), levelAndFlags, modificationTime);
}

void ZipArchive::addFile (const juce::String& name, const juce::String& filePath, int levelAndFlags)
{
    requireWritable();

    if (name.isEmpty())
        throw InvalidParameter();

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (filePath);
    juce::FileInputStream in (file);

    // The folder test is separate because POSIX systems can open a folder for reading.
    if (in.failedToOpen() || file.isDirectory())
        throw IOError (filePath, "cannot open file");

    add (name, in, levelAndFlags, file.getLastModificationTime());
}

void ZipArchive::addText (const juce::String& name, const juce::String& text, int levelAndFlags)
{
    // Checked before the mode, so empty text gives InvalidParameter even on a closed archive.
    if (text.isEmpty())
        throw InvalidParameter();

    requireWritable();

    if (name.isEmpty())
        throw InvalidParameter();

    // The byte count leaves out the terminating zero, so none is stored in the entry.
    addBuffer (name, text.toRawUTF8(), text.getNumBytesAsUTF8(), levelAndFlags, juce::Time::getCurrentTime());
}

void ZipArchive::addData (const juce::String& name, const juce::MemoryBlock& data, int levelAndFlags)
{
    if (data.isEmpty())
        throw InvalidParameter();

    requireWritable();

    if (name.isEmpty())
        throw InvalidParameter();

    addBuffer (name, data.getData(), data.getSize(), levelAndFlags, juce::Time::getCurrentTime());
}

void ZipArchive::addNameOnly (const juce::String&)
{
    // The mode still comes first: a closed or read-only archive gives InvalidOperation instead.
    requireWritable();
    throw InvalidParameter();
}

} // namespace Quelm
