#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace Quelm
{

/** The folder of the last entry worked on, kept open for the next one: a
    product's files lie folder by folder, and a walk from "/" for each of
    thousands of them is most of an uninstall's or a download's time. The kept folder is
    used again only while its path still leads to that very folder, so one
    renamed or replaced since is walked to afresh. One thread at a time. */
class LastOpenFolder
{
public:
    /** user: the one the work is for, as platform::FolderHandle takes it. */
    explicit LastOpenFolder (uid_t user);

    /** The folder at the absolute path; invalid, with whyNot, when the walk
        refuses it or nothing is there. */
    const platform::FolderHandle& open (const juce::String& path, juce::String* whyNot = nullptr);

    /** The same, making each missing folder on the way with the mode. */
    const platform::FolderHandle& create (const juce::String& path, mode_t mode, juce::String* whyNot = nullptr);

    /** Reaches the base and every folder below it from the base itself,
        held open by the caller, never by its path from "/" again: a drive
        detached under a job fails what the job makes there instead of
        having it made on the disk below the empty mount point. */
    void keepBase (const platform::FolderHandle& base);

    /** Closes the kept folder, so that its drive is not kept busy. */
    void release();

    /** FileTree::removeEntry through the kept folder: removes the user's
        own file, link (itself) or empty folder; true when nothing has the
        name any more. */
    bool removeEntry (const juce::File& entry, juce::String* whyNot = nullptr);

private:
    const platform::FolderHandle& reach (const juce::String& path, std::optional<mode_t> createMode, juce::String* whyNot);

    uid_t user;
    juce::String keptPath;
    platform::FolderHandle kept;
    platform::FolderHandle heldBase;

    JUCE_DECLARE_NON_COPYABLE (LastOpenFolder)
};

} // namespace Quelm
