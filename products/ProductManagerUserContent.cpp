#include "products/ProductManager.h"

#include "net/ServerLogin.h"
#include "products/UserFolderMove.h"
#include "support/AppGlobals.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"
#include "support/SharedJsonFile.h"

#include <utility>

namespace
{
/** The record of a user-folder move that may not have ended, beside the
    application's settings: the move is this user's. */
juce::File userFolderMoveRecord()
{
    return applicationDataFolder().getChildFile ("userFolderMove.json");
}

bool isBelowUserRoot (const juce::File& folder, const juce::File& root)
{
    return root != juce::File() && Quelm::FileTree::placementOf (folder, root) == Quelm::FileTree::Placement::inside;
}
} // namespace

bool ProductManager::makeUserFolder (const juce::File& folder)
{
    juce::String whyNot;

    if (Quelm::SharedFolder::makeUserFolder (folder, &whyNot))
        return true;

    Quelm::Logging::logMessage ("User folder: not making " + folder.getFullPathName().quoted() + ": " + whyNot,
        Quelm::LogLevel::warning);
    return false;
}

bool ProductManager::recordUserFolder (const juce::String& family, const juce::File& folder)
{
    if (keepsFamilyRecordsOfItsOwn (family))
    {
        settings.set (getOwnUserFolderKey (family), folder.getFullPathName());
        return saveFamilySettings (settings, "the user folder of " + family);
    }

    const juce::ScopedLock sl (getFamilySettingsLock());
    Quelm::SharedJsonFile familySettings (getFamilySettingsFile (family));
    familySettings.set ("/user_folder", folder.getFullPathName());
    return saveFamilySettings (familySettings, "the user folder of " + family);
}

void ProductManager::clearOldUserRoot (const juce::File& oldRoot, const juce::File& newRoot)
{
    // Only the root this run had, never a folder that merely held a
    // family's folder (the user's documents, say), the home, a volume or a
    // folder that holds the new root.
    if (oldRoot != juce::File() && ! isProtectedFolder (oldRoot, newRoot))
        clearEmptiedFolders (oldRoot);
}

bool ProductManager::finishInterruptedUserFolderMove()
{
    bool finished = false;
    auto move = UserFolderMove::load (userFolderMoveRecord(), finished, &signIn.getDataFolder());

    if (! move.has_value())
        return false;

    if (! finished)
    {
        Quelm::Logging::logMessage ("User folder: finishing the move from " + move->getOldRoot().getFullPathName() + " to "
                                        + move->getNewRoot().getFullPathName() + " that the last run left",
            Quelm::LogLevel::warning);

        const auto result = move->finish();

        for (const auto& folders : move->getFolders())
            if (folders.to != juce::File() && makeUserFolder (folders.to))
                recordUserFolder (folders.family, folders.to);

        if (result.failed())
        {
            sendError (result.getErrorMessage());
        }
        else
        {
            clearOldUserRoot (move->getOldRoot(), move->getNewRoot());
            move->forget();
        }
    }
    else
    {
        clearOldUserRoot (move->getOldRoot(), move->getNewRoot());
        move->forget();
    }

    const juce::ScopedLock sl (userContentRootLock);
    userContentRoot = move->getNewRoot();
    return true;
}

juce::Result ProductManager::setUserFolder (const juce::File& requestedRoot, bool moveContent)
{
    auto root = requestedRoot;

    // Once per run, before any family's folder is recorded: a move that
    // the last run began is finished, and its root is the one in use.
    if (! userFolderMoveChecked)
    {
        userFolderMoveChecked = true;

        if (finishInterruptedUserFolderMove() && ! moveContent)
            root = getUserContentRoot();
    }

    Quelm::Logging::logMessage ("User folder: " + root.getFullPathName(), Quelm::LogLevel::info);

    juce::File previousRoot;

    {
        const juce::ScopedLock sl (userContentRootLock);
        previousRoot = userContentRoot;
    }

    // Without a root, a family's folder would be a folder at the top of the disk.
    if (root == juce::File())
    {
        const juce::ScopedLock sl (userContentRootLock);
        userContentRoot = root;
        return juce::Result::ok();
    }

    std::vector<UserFolderMove::Folders> moving;
    juce::StringArray problems;

    for (const auto& family : families)
    {
        const auto oldFolder = getUserFolderSetting (family);
        const auto newFolder = root.getChildFile (family.toLowerCase());

        // As macOS compares paths: ignoring case.
        if (oldFolder.getFullPathName().equalsIgnoreCase (newFolder.getFullPathName()))
            continue;

        auto from = moveContent ? oldFolder : juce::File();

        // The family's settings are in a folder that other users can write:
        // only a folder below the root this run had is the user's to empty.
        if (from != juce::File() && ! isBelowUserRoot (from, previousRoot))
        {
            // Its files stay where they are, and so does its record, so
            // that they are still found.
            if (from.exists() || from.isSymbolicLink())
            {
                const auto reached = Quelm::FileTree::resolved (from);
                Quelm::Logging::logMessage ("User folder: leaving " + family + "'s files in " + from.getFullPathName()
                                                + (reached != from ? ", which leads to " + reached.getFullPathName() : juce::String())
                                                + ", outside the user folder " + previousRoot.getFullPathName(),
                    Quelm::LogLevel::warning);
                problems.add (family + "'s files stay in " + from.getFullPathName() + ", outside the old user folder.");
                continue;
            }

            from = juce::File();
        }

        moving.push_back ({ family, from, newFolder });
    }

    if (moveContent && ! moving.empty())
    {
        // Files moved without their record would not be found again: every
        // settings file must take it before anything moves.
        for (const auto& folders : moving)
            if (const bool own = keepsFamilyRecordsOfItsOwn (folders.family);
                own ? ! saveFamilySettings (settings, "the settings of this user") : ! familySettingsCanBeSaved (folders.family))
                return juce::Result::fail ("The user folder was not moved to " + root.getFullPathName() + ": the settings file "
                                           + (own ? settings.getFile() : getFamilySettingsFile (folders.family)).getFullPathName()
                                           + " could not be saved.");

        UserFolderMove move (userFolderMoveRecord(), previousRoot, root, moving, &signIn.getDataFolder());

        if (const auto refusal = move.prepare(); refusal.isNotEmpty())
        {
            Quelm::Logging::logMessage ("Not moving the user folder to " + root.getFullPathName().quoted() + ": " + refusal,
                Quelm::LogLevel::error);
            return juce::Result::fail (refusal);
        }

        if (const auto result = move.run(); result.failed())
            return result;
    }

    {
        const juce::ScopedLock sl (userContentRootLock);
        userContentRoot = root;
    }

    for (const auto& folders : moving)
        if (! makeUserFolder (folders.to))
            problems.add (folders.family + "'s user folder " + folders.to.getFullPathName()
                          + " could not be made; it is not recorded.");
        else if (! recordUserFolder (folders.family, folders.to))
            problems.add ("The settings file " + getFamilySettingsFile (folders.family).getFullPathName()
                          + " could not be saved: " + folders.family + "'s user folder is not recorded as "
                          + folders.to.getFullPathName() + ".");

    if (moveContent)
    {
        // Only the root this run had.
        for (const auto& folders : moving)
        {
            if (folders.from.getParentDirectory().getFullPathName().equalsIgnoreCase (previousRoot.getFullPathName()))
            {
                clearOldUserRoot (previousRoot, root);
                break;
            }
        }
    }

    if (! problems.isEmpty())
        return juce::Result::fail (problems.joinIntoString ("\n"));

    return juce::Result::ok();
}

juce::File ProductManager::getUserContentRoot() const
{
    const juce::ScopedLock sl (userContentRootLock);
    return userContentRoot;
}
