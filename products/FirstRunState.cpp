#include "products/FirstRunState.h"

#include "products/ProductManager.h"
#include "support/Logging.h"
#include "support/SharedJsonFile.h"

FirstRunState::FirstRunState (Quelm::JsonFile& ownSettingsToUse) : ownSettings (ownSettingsToUse)
{
}

juce::String FirstRunState::getOwnFlagKey (const juce::String& family)
{
    return "/deep_verified/" + family.toLowerCase();
}

bool FirstRunState::isDeepVerified (const juce::String& family, bool ownRecords)
{
    // The shared flag tells of the library the shared settings choose:
    // another user's, where they are not this user's.
    if (ownRecords || ProductManager::usesOwnLibraryChoice (family, ownSettings))
    {
        if (ownSettings.get<bool> (getOwnFlagKey (family), false))
            return true;
    }
    else
    {
        const juce::ScopedLock sl (ProductManager::getFamilySettingsLock());
        const Quelm::SharedJsonFile familySettings (ProductManager::getFamilySettingsFile (family));

        if (familySettings.get<bool> ("/deep_verified", false))
            return true;
    }

    const juce::ScopedLock sl (deepVerifiedLock);
    return deepVerified[family];
}

void FirstRunState::setDeepVerified (const juce::String& family, bool ownRecords)
{
    if (ownRecords || ProductManager::usesOwnLibraryChoice (family, ownSettings))
    {
        ownSettings.set (getOwnFlagKey (family), true);

        // Said once a run and not as an error: all it costs is the pass again.
        if (const auto file = ownSettings.getFile().getFullPathName(); ! ownSettings.save())
        {
            const juce::ScopedLock sl (deepVerifiedLock);

            if (unsavedFilesNoted.insert (file).second)
                Quelm::Logging::logMessage ("The first run of " + family + " is not noted in " + file
                                                + ", which cannot be saved: it runs again at the next start",
                    Quelm::LogLevel::info);
        }
    }
    else
    {
        const juce::ScopedLock sl (ProductManager::getFamilySettingsLock());
        Quelm::SharedJsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.set ("/deep_verified", true);

        if (! familySettings.save())
            Quelm::Logging::logMessage ("Failed to save: " + familySettings.getFile().getFullPathName(),
                Quelm::LogLevel::error);
    }

    // Remembered also when the file could not be saved, so the pass is not
    // repeated in this run.
    const juce::ScopedLock sl (deepVerifiedLock);
    deepVerified[family] = true;
}

//==============================================================================
void FirstRunState::beginTask (bool isFirstRunJob)
{
    const juce::ScopedLock sl (taskLock);
    ++pendingTasks;

    if (isFirstRunJob)
        ++firstRunJobs;
}

bool FirstRunState::endTask (bool isFirstRunJob)
{
    const juce::ScopedLock sl (taskLock);

    // An end without its beginning would hold every later decision back.
    jassert (pendingTasks > 0 && (! isFirstRunJob || firstRunJobs > 0));

    if (pendingTasks <= 0)
        return false;

    if (isFirstRunJob && firstRunJobs > 0)
        --firstRunJobs;

    return --pendingTasks == 0;
}

int FirstRunState::getPendingTasks() const
{
    const juce::ScopedLock sl (taskLock);
    return pendingTasks;
}

bool FirstRunState::isProductDataPending() const
{
    const juce::ScopedLock sl (taskLock);
    return pendingTasks > firstRunJobs;
}
