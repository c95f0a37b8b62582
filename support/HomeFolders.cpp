#include "support/HomeFolders.h"

#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "platform/UsersFolder.h"
#include "support/AppGlobals.h"
#include "support/LoggingWindow.h"
#include "support/ProductDataCache.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    /** The folder below the home, made with the mode when missing; why not otherwise. */
    platform::FolderHandle homeFoldersOpen (const juce::File& folder, mode_t mode, bool privateFolder,
        juce::String& whyNot)
    {
        const auto home = platform::Locations::userHome();

        if (privateFolder || ! folder.isAChildOf (home))
            return platform::UsersFolder::openPrivate (folder, mode, &whyNot);

        return platform::UsersFolder::openInHome (folder.getRelativePathFrom (home), mode, &whyNot);
    }

    /** Why the entry at the name may not be read or replaced by the run;
        empty when nothing is there or it is the user's own plain file. */
    juce::String homeFoldersWhyNotAFile (const platform::FolderHandle& folder, const juce::String& name)
    {
        const auto info = folder.statOf (name);

        if (! info.has_value())
            return {};

        const auto entry = (folder.getPath() + "/" + name).quoted();

        if (info->st_uid != ::geteuid())
            return entry + " is another user's (" + platform::TrustRule::ownerNameOf (*info) + ")";

        if (S_ISLNK (info->st_mode))
            return entry + " is a link, where the program keeps a file of its own";

        if (! S_ISREG (info->st_mode))
            return entry + " is not a plain file" + (S_ISFIFO (info->st_mode) ? juce::String (" but a pipe") : juce::String());

        return {};
    }
} // namespace

juce::StringArray HomeFolders::filesTheRunReads()
{
    return { "settings.json", "lastKnownState.json", "credentials_ardeno.json", "cookies_ardeno.json", "avatar.png",
        "userFolderMove.json" };
}

juce::String HomeFolders::whyNotAFile (const platform::FolderHandle& folder, const juce::String& name)
{
    return homeFoldersWhyNotAFile (folder, name);
}

HomeFolders HomeFolders::open (juce::String* whyNot)
{
    const auto library = platform::Locations::userLibrary();
    const auto data = applicationDataFolder();
    juce::String why;
    HomeFolders opened;

    const auto refuse = [&why, whyNot]
    {
        // Another user's entry is not this user's to change: say who can.
        if (why.contains ("another user") && ! why.contains ("an administrator must remove"))
            why << "; only its owner or an administrator can remove it, and the program makes its own in its "
                   "place at the next start";

        if (whyNot != nullptr)
            *whyNot = why;

        return HomeFolders();
    };

    struct Wanted
    {
        platform::FolderHandle& handle;
        juce::File folder;
        mode_t mode;
        bool privateFolder;
        bool onlyForTheLogFile; // one that is missing and cannot be made only costs the log file
    };

    const Wanted wanted[] = {
        { opened.quelmSupport, LoggingWindow::getStateFile().getParentDirectory(), 0755, false, false },
        { opened.applicationData, data, 0700, true, false },
        { opened.applicationDataLog, data.getChildFile ("log"), 0700, true, true },
        { opened.caches, library.getChildFile ("Caches"), 0755, false, false },
        { opened.programCaches, platform::Locations::temporaryFolder(), 0700, true, false },
        { opened.logs, library.getChildFile ("Logs"), 0755, false, false },
        { opened.crashReports, platform::Locations::crashReportFolder(), 0755, false, false },
    };

    for (const auto& w : wanted)
    {
        w.handle = homeFoldersOpen (w.folder, w.mode, w.privateFolder, why);

        // Whatever is there is judged as the rest; nothing there, on a full
        // disk say, and the run goes on without a log file, which the log
        // says once it starts.
        if (! w.handle.isValid() && w.onlyForTheLogFile && ! opened.applicationData.statOf (w.folder.getFileName()).has_value())
        {
            why.clear();
            continue;
        }

        if (! w.handle.isValid())
            return refuse();
    }

    // The product-data cache's folders that are there, below the held data
    // folder as every later read and write of the cache reaches them; a
    // missing one is the cache's to make when it writes, a full disk only
    // costing what it would have kept.
    for (const auto part : { ProductDataCache::Part::products, ProductDataCache::Part::verified, ProductDataCache::Part::images })
    {
        why.clear();

        if (! ProductDataCache::openPart (opened.applicationData, part, false, &why).isValid() && why.isNotEmpty())
            return refuse();
    }

    for (const auto& name : filesTheRunReads())
        if ((why = homeFoldersWhyNotAFile (opened.applicationData, name)).isNotEmpty())
            return refuse();

    if ((why = homeFoldersWhyNotAFile (opened.quelmSupport, LoggingWindow::getStateFile().getFileName())).isNotEmpty())
        return refuse();

    return opened;
}

} // namespace Quelm
