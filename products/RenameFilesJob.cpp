/*
 * Walks the rename list in order, handing each old and new path to applyRenameEntry.
 */
#include "products/RenameFilesJob.h"

#include "products/ContentMigration.h"

ProductManager::RenameFilesJob::RenameFilesJob (ProductManager& managerToUse,
    std::vector<std::pair<juce::String, juce::String>> renamesToApply)
    : CheckingPoolJob ("RenameFilesJob", managerToUse),
      manager (managerToUse),
      renames (std::move (renamesToApply))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::RenameFilesJob::runJob()
{
    for (auto& [oldPath, newPath] : renames)
    {
        if (shouldExit())
            break;

        applyRenameEntry (oldPath, newPath, manager);
    }

    // Also returned after an early stop, so the pool does not run the job again.
    return jobHasFinished;
}
