#pragma once

#include "products/CheckingPoolJob.h"

#include <atomic>

namespace platform
{
class FolderHandle;
}

/** Moves a family's library folder to a new place on pool A, with progress.

    Each top-level entry is renamed into the target, or copied where a rename
    cannot do it (another drive, or a folder of that name already there, into
    which it merges). An empty folder of the user's own at its name, as a
    new library is born with its content folders, takes no copy: the two
    are exchanged and the empty one goes. The merge never replaces what the
    target holds: an identical file there counts as arrived, any other entry
    of the same name fails the move, since the library's files must keep
    their names. The target's drive must have room for everything copied
    before anything moves. Links are moved and copied as links, never followed.
    Both folders are reached and worked in by descriptor: never through a
    link of another user, and another user's entries stay where they are,
    with a line in the log.
    The old folder is deleted only once every entry has arrived (a volume's
    top folder is only emptied); a move that fails or is stopped puts the
    renamed entries back, so the old folder stays whole and the family keeps
    it. Copies already made stay in the target. A library folder that is "/",
    the user's home or the user-content root, or holds one of them, is never
    moved.
*/
class ProductManager::MoveContentFolderJob : public CheckingPoolJob
{
public:
    /** userContentRoot: the manager's, taken on the message thread; the job
        never deletes it or a folder that holds it. */
    MoveContentFolderJob (ProductManager& manager, const juce::String& family, const juce::File& target,
        const juce::File& userContentRoot);

    JobStatus runJob() override;

    /** Why the folder cannot move to the target (it is the same folder, or
        either holds the other), as the user is told; empty when it can. */
    static juce::String getRefusal (const juce::File& source, const juce::File& target);

    /** Reports the share of the old folder's files that the target holds,
        every 100 ms, while the move runs. */
    class ProgressThread : public juce::Thread
    {
    public:
        ProgressThread (ProductManager& manager, const juce::File& target, juce::int64 totalFiles);
        ~ProgressThread() override;

        void run() override;

    private:
        ProductManager& manager;
        const juce::File target;
        const juce::int64 totalFiles;

        JUCE_DECLARE_NON_COPYABLE (ProgressThread)
    };

private:
    /** Moves each of the user's entries of the source, by descriptor;
        false when any did not arrive. */
    bool moveEntries (const platform::FolderHandle& from, const platform::FolderHandle& to);

    /** Deletes the user's own of the old folder once every entry arrived;
        of a volume's top folder only what it holds. why: what stayed. */
    bool removeSource (const juce::File& source, const platform::FolderHandle& from, juce::String& why);

    /** Puts the entries that were renamed into the target back. */
    void restoreRenamedEntries (const platform::FolderHandle& from, const platform::FolderHandle& to);

    /** Bytes that the move copies rather than renames: every entry that
        another drive holds or that merges into a folder of its name. */
    juce::int64 bytesToCopy (const juce::File& source) const;

    void finish (bool failed, const juce::String& error = "Failed to move content folder");

    ProductManager& manager;
    const juce::String family;
    const juce::File target;
    const juce::File userContentRoot;
    std::atomic<juce::int64> totalFiles { 0 };

    juce::StringArray renamed; // names renamed from the old folder into the target

    JUCE_DECLARE_NON_COPYABLE (MoveContentFolderJob)
};

/** Entries below the folder that are not folders, at every depth; links
    are counted, never followed. */
juce::int64 getFileCount (const juce::File& folder);
