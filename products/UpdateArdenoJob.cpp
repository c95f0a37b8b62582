#include "products/UpdateArdenoJob.h"

#include "support/Logging.h"

ProductManager::UpdateArdenoJob::UpdateArdenoJob (ProductManager& managerToUse)
    : juce::ThreadPoolJob ("UpdateArdenoJob"),
      manager (managerToUse)
{
    if (manager.selfUpdateQuitHandler != nullptr)
        updater.setQuitHandler (manager.selfUpdateQuitHandler);
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateArdenoJob::runJob()
{
    // The requests end when the job is asked to: quitting, reloading or
    // moving a folder never waits for a slow server.
    const auto exitRequested = [this]
    {
        return shouldExit();
    };

    // A failed or unanswered check counts as no update.
    if (! updater.checkForUpdates (exitRequested))
        return jobHasFinished;

    if (manager.unattended)
    {
        Quelm::Logging::logMessage ("Quelm Ardeno is out of date - update it on this machine. Continuing.",
            Quelm::LogLevel::info);
        return jobHasFinished;
    }

    manager.sendError ("Quelm Ardeno is out of date and will now update.");

    // Time to read the message; a stop request ends the wait and the job.
    for (int waited = 0; waited < announcementPauseMs; waited += 50)
    {
        if (shouldExit())
            return jobHasFinished;

        juce::Thread::sleep (50);
    }

    if (! updater.updateNow (exitRequested))
    {
        if (shouldExit())
            return jobHasFinished;

        manager.sendError ("Quelm Ardeno could not be updated. The downloads go on; please try the update again later.");
        return jobHasFinished;
    }

    // The application is on its way out: nothing queued behind this job starts.
    manager.cancelAllDownloads (false);
    return jobHasFinished;
}
