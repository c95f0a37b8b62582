#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

/** The folder the last arriving file went to, kept open for the next one.

    A product's files arrive folder by folder, and a walk from "/" for each
    of thousands of files is time the download does not have. The folder is
    used again only while its path still leads to that very folder: one
    renamed, moved or removed since (by a move of the library, or by hand)
    is walked to again.

    Belongs to one thread of one job, and is released when that job's
    transfers end, so that no drive stays busy between jobs.
*/
class ArrivalFolder
{
public:
    ArrivalFolder() = default;

    /** The folder at the path, made with the mode where missing; an invalid
        handle, with the reason in whyNot, when it is refused. */
    platform::FolderHandle open (const juce::String& path, mode_t mode, juce::String& whyNot);

    /** Closes the kept folder. */
    void release();

private:
    juce::String lastPath;
    platform::FolderHandle lastFolder;

    JUCE_DECLARE_NON_COPYABLE (ArrivalFolder)
};
