/*
 * Runs a batch of elevated operations for content folders, then looks at the folders themselves
 * and sends the outcome as one action message. That is verifycontent:fail: with the path of a
 * folder that is missing or unusable, else verifycontent:ok. Folders that are already usable
 * therefore pass even when the batch was skipped.
 */
#include "products/VerifyContentFolderJob.h"

#include "platform/AuthorizationLauncher.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"

ProductManager::VerifyContentFolderJob::VerifyContentFolderJob (ProductManager& managerToUse, ElevatedOperations operations,
    std::unordered_map<juce::String, juce::String> placeholderFolders)
    : CheckingPoolJob ("VerifyContentFolderJob", managerToUse),
      manager (managerToUse),
      batch (std::move (operations)),
      folders (std::move (placeholderFolders))
{
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyContentFolderJob::runJob()
{
    // An unattended run never asks; without rights of its own it reports the folder.
    if (! manager.unattended || platform::AuthorizationLauncher::hasAdministratorRights())
    {
        Quelm::Logging::logMessage ("Requesting admin access to create content folders", Quelm::LogLevel::warning);

        // Judged below by what exists afterwards, whatever the user answered.
        batch.execute (ElevatedSession::getInstance());
    }

    // The map has no fixed order, and the first bad folder ends the job, so with several any one
    // may be reported.
    for (const auto& [placeholder, path] : folders)
    {
        if (! isCheckedContentFolder (path))
            continue;

        const juce::File folder (path);

        if (! folder.isDirectory() || ! isPlaceholderFolderUsable (placeholder, folder))
        {
            manager.sendActionMessage ("verifycontent:fail: " + path);
            return jobHasFinished;
        }
    }

    manager.sendActionMessage ("verifycontent:ok");
    return jobHasFinished;
}
