/*
 * Deletes the listed files one by one in a pool job; a failed removal is logged and the loop goes
 * on.
 */
#include "products/DeleteFilesJob.h"

#include "platform/LastOpenFolder.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <unistd.h>

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager* managerToUse, const juce::StringArray& pathsToDelete)
    : CheckingPoolJob ("DeleteFilesJob", *managerToUse),
      manager (managerToUse),
      paths (pathsToDelete)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteFilesJob::runJob()
{
    Quelm::LastOpenFolder lastFolder (::geteuid());

    for (auto& path : paths)
    {
        const auto expanded = manager->expandPath (path);

        // juce::File needs an absolute path, so an entry whose expansion gives none, such as an
        // empty string, is skipped.
        if (! juce::File::isAbsolutePath (expanded))
            continue;

        // Never through a link another user put on the way.
        const juce::File file (expanded);

        // False for folders and missing files, so an entry already gone logs no error.
        if (file.existsAsFile())
            if (juce::String why; ! lastFolder.removeEntry (file, &why))
                Quelm::Logging::logMessage ("Could not delete " + Quelm::quotedForLog (expanded) + ": " + why,
                    Quelm::LogLevel::error);
    }

    // Returned even after failed removals; jobNeedsRunningAgain would repeat the whole list.
    return jobHasFinished;
}
