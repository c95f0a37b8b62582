#pragma once

#include "support/Exception.h"

#include <juce_core/juce_core.h>

struct zip;

namespace Quelm
{

/** Reads, writes and updates a zip archive (over libzip).

    Every failure throws the library's exception family: InvalidOperation
    for a call the mode does not allow, InvalidParameter for an empty name,
    text or data, IOError for a file that does not open, and a plain
    Exception with the component "libzip" for what the library reports.

    Changes are written when the archive is closed, into a new file that then
    replaces the archive, so a failed write never leaves a damaged archive.
    Entry names are UTF-8; look-ups ignore case, removal does not.
*/
class ZipArchive
{
public:
    enum class Mode
    {
        closed = 0,
        read = 1,
        update = 2,
        create = 3,
        createZip64 = 4
    };

    ZipArchive() = default;
    ~ZipArchive();

    ZipArchive (ZipArchive&& other) noexcept;
    ZipArchive& operator= (ZipArchive&& other) noexcept;
    void swap (ZipArchive& other) noexcept;

    /** Closes what was open first. create and createZip64 start an empty
        archive (libzip writes ZIP64 records wherever they are needed);
        update needs an existing archive. */
    void open (const juce::String& path, Mode mode);

    /** Writes the changes of update and create; never throws. False, and the
        old archive left as it was, when they could not be written. */
    bool close() noexcept;

    Mode getMode() const noexcept { return mode; }

    bool isZip64() const;
    unsigned getNumEntries() const;
    juce::StringArray getEntryNames() const;
    bool contains (const juce::String& name) const;
    juce::int64 getEntrySize (const juce::String& name) const;

    /** Writes the entry's bytes to the stream; returns its modification time. */
    juce::Time extract (const juce::String& name, juce::OutputStream& out);

    /** Writes the entry to the file with the entry's modification time; an
        existing file is replaced only once the whole entry has been read. */
    void extractToFile (const juce::String& name, const juce::String& path);
    juce::String extractToString (const juce::String& name);

    /** Removes each named entry and, for a folder name without its slash,
        everything below it. Case-sensitive; unknown names are ignored. */
    void remove (const juce::StringArray& names);

    /** levelAndFlags: a negative value for the default compression, 0 to
        store, 1-9 (or 10) for deflate levels. An entry of the same name is
        replaced. The stream is read from its start. */
    void add (const juce::String& name, juce::InputStream& in, int levelAndFlags, juce::Time modificationTime);
    void addFile (const juce::String& name, const juce::String& path, int levelAndFlags);
    void addText (const juce::String& name, const juce::String& text, int levelAndFlags);
    void addData (const juce::String& name, const juce::MemoryBlock& data, int levelAndFlags);

    /** Folder-only entries are not supported: always throws. */
    void addNameOnly (const juce::String& name);

private:
    void requireMode (std::initializer_list<Mode> allowed) const;
    void requireReadable() const { requireMode ({ Mode::read, Mode::update }); }
    void requireWritable() const { requireMode ({ Mode::update, Mode::create, Mode::createZip64 }); }
    [[noreturn]] void throwLibraryError() const;
    juce::int64 locate (const juce::String& name) const;
    unsigned countEntries() const noexcept;
    void addBuffer (const juce::String& name, const void* data, size_t size, int levelAndFlags, juce::Time time);
    void setEntryOptions (juce::int64 index, int levelAndFlags, juce::Time time);

    struct zip* archive = nullptr;
    juce::String path;
    Mode mode = Mode::closed;

    JUCE_DECLARE_NON_COPYABLE (ZipArchive)
};

} // namespace Quelm
