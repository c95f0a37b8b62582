#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

namespace Quelm
{

/** Every folder the program keeps below the user's home, opened once at the
    start through UsersFolder and held for the run, so that what is read and
    written there later goes through these handles and never looks a name up
    again: the application data with its "log", the caches (the Library's
    and the program's own), "Library/Logs" and the crash reports in it, and
    "Application Support/Quelm" for the log window's state.

    The files the run reads in the application-data folder must each be,
    when present, the user's own plain file: a link, a pipe or another
    user's entry there would be followed or waited on. The product-data
    cache's folders ("cache" and "products", "verified", "images" in it) that
    are there are opened through the application data's handle without
    following a link and judged the same way (ProductDataCache), as every
    later read and write of the cache reaches them; missing ones are left for
    the cache to make when it writes.
*/
class HomeFolders
{
public:
    HomeFolders() = default;
    HomeFolders (HomeFolders&&) noexcept = default;
    HomeFolders& operator= (HomeFolders&&) noexcept = default;

    /** Opens (making what is missing) every folder and checks the files;
        invalid, with why naming the entry and its owner, when any is refused. */
    static HomeFolders open (juce::String* whyNot = nullptr);

    bool isValid() const noexcept { return applicationData.isValid(); }

    /** The names of the files the run reads in the application-data folder. */
    static juce::StringArray filesTheRunReads();

    /** Why the entry at the name in the folder may not be read or replaced
        by the run, naming it and, for another user's, its owner; empty when
        nothing is there or it is the user's own plain file. */
    static juce::String whyNotAFile (const platform::FolderHandle& folder, const juce::String& name);

    platform::FolderHandle applicationData;
    platform::FolderHandle applicationDataLog;
    platform::FolderHandle caches;
    platform::FolderHandle programCaches;
    platform::FolderHandle logs;
    platform::FolderHandle crashReports;
    platform::FolderHandle quelmSupport;

private:
    JUCE_DECLARE_NON_COPYABLE (HomeFolders)
};

} // namespace Quelm
