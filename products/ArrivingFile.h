#pragma once

#include "platform/LastOpenFolder.h"
#include "platform/ReplacementFile.h"
#include "products/DownloadJob.h"

#include <array>
#include <optional>
#include <string_view>

/** One file on its way in.

    Its bytes go, as they arrive, into a new file beside the target, and their
    size and CRC-32C are kept. Only commit() puts the new file in the
    target's place, by renaming it over the target, so the target is at every
    moment either the old file or the whole new one; anything else leaves the
    target as it was and removes the new file. Belongs to one thread.

    The target's folder is reached by descriptor, a name at a time: a link
    that another user owns, or any link in a folder that others can write
    without the sticky bit, is refused (the problem says which), and another
    user's file at the target's name is never replaced.

    The new file is hidden and holds a lock for as long as it is written, so
    that what a killed process left behind can be told from a file that is
    still arriving, in this process or another one (removeLeftovers()).
*/
class ProductManager::DownloadJob::ArrivingFile
{
public:
    /** keptFolder, when given, is the folder of the job's last file on this
        thread, used again while it is still the target's; otherwise the
        folder is opened for this file alone. */
    explicit ArrivingFile (const juce::File& target, Quelm::LastOpenFolder* keptFolder = nullptr);

    /** Removes the new file unless it was committed. */
    ~ArrivingFile();

    /** Adds bytes; once a write has failed the rest is dropped (see hasFailed()). */
    void append (const char* data, size_t numBytes);

    /** Forgets what has arrived, for a transfer that starts again. */
    void restart();

    const juce::File& getTarget() const noexcept { return target; }
    juce::int64 getSize() const noexcept { return size; }
    juce::uint32 getCrc() const noexcept { return crc; }

    /** A program file of macOS (thin or universal, either byte order) by its first bytes. */
    bool startsLikeMachOBinary() const noexcept;

    bool hasFailed() const noexcept { return problem.isNotEmpty(); }
    const juce::String& getProblem() const noexcept { return problem; }

    struct Outcome
    {
        bool written = false;
        bool dateSet = true;
        bool executableSet = true;
    };

    /** Puts the content in the target's place with the modification time (none
        when 0) and, when asked, the execute permissions. Call it only for
        content whose size and checksum were found right. */
    Outcome commit (juce::Time modificationTime, bool makeExecutable);

    /** Removes the new file; the target stays as it was. */
    void discard();

    /** Whether a file name is one that an arriving file writes to. */
    static bool isTemporaryName (std::string_view fileName) noexcept;

    /** Removes the new files that arrivals of a process that died left
        directly in the folder; one still being written stays, and so does
        anything that is not a plain file with such a name. Returns how many
        went. */
    static int removeLeftovers (const juce::String& folder);

private:
    bool open();
    void fail (int error);

    const juce::File target;
    Quelm::LastOpenFolder* const kept;
    platform::FolderHandle folder;
    std::optional<platform::ReplacementFile> replacement;
    juce::int64 size = 0;
    juce::uint32 crc = 0;
    std::array<unsigned char, 4> head {};
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (ArrivingFile)
};
