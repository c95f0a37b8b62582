#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <string_view>
#include <sys/types.h>

namespace platform
{

/** Writes every byte to the descriptor, going on after signals and short
    writes. False, with errno set, when a write fails. */
bool writeAll (int fd, const void* data, size_t size) noexcept;

/** A new file beside a target that takes the target's place in one step.

    The content goes into a hidden file of a random name in the target's
    folder, created exclusively (a name planted there, link or not, is never
    opened); commit() renames it over the target, so a reader sees either
    the old file or the whole new one. Anything short of a commit removes the
    new file again. Belongs to one thread.

    The new file holds an advisory lock while it is open. A lock goes with the
    process that holds it, so removeLeftovers() can tell what a killed process
    left behind from a file that is still being written, here or elsewhere.
*/
class ReplacementFile
{
public:
    /** The hidden file's name ends in the suffix. */
    explicit ReplacementFile (const juce::File& target, const char* suffix = ".tmp");

    /** The same for a name in an open folder, reached by its descriptor
        alone. The commit never renames over another user's entry, unless the
        folder lets anyone replace anything (open to all, not sticky). */
    ReplacementFile (const FolderHandle& folder, const juce::String& name, const char* suffix = ".tmp");

    /** Removes the new file unless it was committed. */
    ~ReplacementFile();

    /** Creates the new file with the mode, less the umask. False, with
        getError() set, when it cannot be made (ENOENT: no folder). */
    bool create (mode_t mode);

    /** Appends bytes. */
    bool write (const void* data, size_t size);

    /** Puts the content on the disk, so that the rename in commit() never
        gives up a good old file for a new one a power cut could lose; the
        rename itself is then made lasting too. */
    bool sync();

    /** Closes the new file and renames it over the target. */
    bool commit();

    /** Removes the new file; the target stays as it was. */
    void discard();

    /** The new file's descriptor while it is open (-1 otherwise), for its
        owner, times and permissions. */
    int getDescriptor() const noexcept { return fd; }

    /** The errno of the last step that failed. */
    int getError() const noexcept { return error; }

    const juce::File& getTarget() const noexcept { return target; }

    /** The new file as a juce::OutputStream, for writers that speak that;
        only appends. Must not outlive the file. */
    class Stream : public juce::OutputStream
    {
    public:
        explicit Stream (ReplacementFile& fileToWrite) : file (fileToWrite) { }

        bool write (const void* data, size_t size) override;
        void flush() override { }
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override { return newPosition == position; }

    private:
        ReplacementFile& file;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE (Stream)
    };

    /** The whole content of the target replaced in one step, with exactly this
        mode (the umask aside) and synced to the disk. */
    static bool replaceContent (const juce::File& target, const void* data, size_t size, mode_t mode);
    static bool replaceContent (const FolderHandle& folder, const juce::String& name, const void* data, size_t size,
        mode_t mode);
    /** The same through a file not yet created, whose error then tells why it failed. */
    static bool replaceContent (ReplacementFile& file, const void* data, size_t size, mode_t mode);

    /** Whether a file name is one that new files with the suffix are given. */
    static bool isTemporaryName (std::string_view fileName, std::string_view suffix) noexcept;

    /** Removes the new files with the suffix that no process holds any more,
        directly in the folder: a file still being written stays, and so does
        anything that is not a plain file of such a name. Returns how many went. */
    static int removeLeftovers (const juce::File& folder, std::string_view suffix);

    /** The same in an open folder; another user's files stay. */
    static int removeLeftovers (const FolderHandle& folder, std::string_view suffix);

private:
    bool failed();
    int base() const noexcept;

    const FolderHandle folder;
    const juce::String targetName;
    const juce::File target;
    const char* const suffix;
    const bool inFolder = false;
    juce::String temporaryPath;
    int fd = -1;
    int error = 0;
    bool synced = false;

    JUCE_DECLARE_NON_COPYABLE (ReplacementFile)
};

} // namespace platform
