#pragma once

#include <juce_core/juce_core.h>

#include "platform/FolderHandle.h"

#include <memory>
#include <optional>
#include <vector>

namespace Quelm
{
class JsonFile;
}

/** One change of the user-content root that takes the user's files along:
    every family's folder moves to the new root, or none does.

    Files merge into what the new folders hold: an identical file there makes
    the old one redundant, a different one keeps both (the moved one under a
    bracket-numbered name). Links are moved as links. Across drives a file is
    copied under a name of its own and renamed once whole, so no half file
    ever carries a user's name.

    Before anything moves, a record of the move is written; a run that ends
    before the move did (a crash) leaves it, and the next run finishes the
    move from it. The record stays, marked finished, after a move that
    succeeded: until the application has stored the new root, the record is
    what tells it.
*/
class UserFolderMove
{
public:
    struct Folders
    {
        juce::String family;
        juce::File from, to; // from is empty when the family had no folder
    };

    /** With the folder that holds the record open (the application data),
        the record is read, written and removed through it alone, by its
        name; otherwise at its path. */
    UserFolderMove (const juce::File& record, const juce::File& oldRoot, const juce::File& newRoot,
        std::vector<Folders> folders, const platform::FolderHandle* recordFolder = nullptr);

    /** Makes the new folders, then says why the files cannot move there
        (into or around a folder they leave, a folder that cannot be
        written, too little room on the drive), as the user is told; empty
        when they can. A refusal leaves no folder that it made. */
    juce::String prepare();

    /** Moves every family's files. When one does not arrive, those that did
        go back, the record goes, and the result says which file stayed. */
    juce::Result run();

    /** The move the record describes, when there is one; finished tells
        whether it had ended. */
    static std::optional<UserFolderMove> load (const juce::File& record, bool& finished,
        const platform::FolderHandle* recordFolder = nullptr);

    /** Moves what an interrupted run left in the old folders; what cannot
        move stays there, and so does the record, for the next run. */
    juce::Result finish();

    /** Deletes the record. */
    void forget() const;

    const juce::File& getNewRoot() const noexcept { return newRoot; }
    const juce::File& getOldRoot() const noexcept { return oldRoot; }
    const std::vector<Folders>& getFolders() const noexcept { return folders; }

private:
    struct Moved
    {
        juce::File from, to;
    };

    bool save (bool finished) const;

    /** The record's storage: in its held folder when there is one. */
    static std::unique_ptr<Quelm::JsonFile> openRecord (const juce::File& record, const std::shared_ptr<const platform::FolderHandle>& folder);
    static void removeRecord (const juce::File& record, const std::shared_ptr<const platform::FolderHandle>& folder);
    void undo (const juce::Array<Moved>& moved);

    const juce::File record, oldRoot, newRoot;
    std::vector<Folders> folders;
    std::shared_ptr<const platform::FolderHandle> recordFolder;
    juce::Array<juce::File> madeFolders; // by prepare(), removed again when nothing arrives

    JUCE_LEAK_DETECTOR (UserFolderMove)
};

/** Deletes the system's litter in the folder and every folder below it,
    then each folder that this left empty, inner ones first. Folders that
    still hold files stay. */
void clearEmptiedFolders (const juce::File& root);
