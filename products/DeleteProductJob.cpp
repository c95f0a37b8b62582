#include "products/DeleteProductJob.h"

#include "platform/LastOpenFolder.h"
#include "platform/RaceSteps.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <set>

#include <unistd.h>

namespace
{
constexpr int uninstallAnimationMs = 333;
} // namespace

//==============================================================================
void runFakeProgress (ProductManager& manager, const product::Instance& product, int durationMs,
    product::Instance::ProdAction action)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto id = product.data.PRODUCT_ID;
    const auto previousAction = product.action.load();

    manager.updateProduct (id, [action] (product::Instance& p)
        {
            p.action = action;
        });

    auto& progress = manager.getProgress (id);
    progress.actionProgress = 0.0;

    for (double fraction = 0.0; fraction < 1.0;)
    {
        fraction = juce::jmin (1.0, fraction + 0.05);

        if (progress.claimReport (progress.actionProgress, fraction))
            manager.sendProgress (id);

        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;

        if (durationMs > 0 && fraction > elapsedMs / durationMs)
            juce::Thread::sleep ((int) (fraction * durationMs - elapsedMs));
    }

    manager.updateProduct (id, [previousAction] (product::Instance& p)
        {
            p.action = previousAction;
        });
}

//==============================================================================
ProductManager::DeleteProductJob::DeleteProductJob (ProductManager* managerToUse, int id)
    : CheckingPoolJob ("DeleteProductJob", *managerToUse),
      manager (managerToUse),
      productId (id)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteProductJob::runJob()
{
    if (! manager->hasProduct (productId))
        return jobHasFinished;

    const auto& product = manager->getProduct (productId);
    runFakeProgress (*manager, product, uninstallAnimationMs, product::Instance::ProdAction::uninstalling);

    const auto list = manager->getFileList (product);
    const auto libraryFolder = manager->getContentFolder (product.data.FAMILY);
    std::set<juce::String> folders;
    Quelm::LastOpenFolder lastFolder (::geteuid());
    bool failed = false;
    bool pluginsKept = false;

    for (auto& entry : list->files)
    {
        if (shouldExit())
            break;

        if (isInstallerPackage (entry.name))
        {
            const auto result = uninstallPlugins (PluginInfo (product.data));

            // The user said no to the system's prompt: the plug-ins are still
            // there, so the product is not uninstalled.
            if (result == ElevatedSession::cancelled || result == ElevatedSession::notAuthorised)
            {
                pluginsKept = true;
                break;
            }

            continue;
        }

        // The expansion refuses (and logs) a name that would leave the
        // product's folder; such a name names nothing of ours to delete.
        const auto path = manager->expandPath (entry.name);

        if (! juce::File::isAbsolutePath (path))
            continue;

        folders.insert (path.upToLastOccurrenceOf ("/", false, false));

        platform::RaceSteps::reach ("uninstall-before-delete", path);

        // Never through a link another user put on the way, nor another user's entry.
        if (juce::String why; ! lastFolder.removeEntry (juce::File (path), &why))
        {
            Quelm::Logging::logMessage ("Could not delete " + Quelm::quotedForLog (path) + ": " + why, Quelm::LogLevel::error);
            failed = true;
        }
    }

    // Only folders that have become empty go; the family's library folder
    // itself stays, even when the last product in it was uninstalled, and so
    // do its content folders: their names, freed in a library open to all,
    // could be taken by another user.
    for (auto& folder : folders)
        if (folder != libraryFolder && juce::File::isAbsolutePath (folder)
            && ! (juce::File::isAbsolutePath (libraryFolder) && isContentSubfolderOf (juce::File (libraryFolder), juce::File (folder))))
            lastFolder.removeEntry (juce::File (folder));

    const auto name = product.data.DISPLAY_NAME;
    auto verifyLater = [weakManager = juce::WeakReference<ProductManager> (manager), id = productId]
    {
        juce::MessageManager::callAsync ([weakManager, id]
            {
                if (auto* m = weakManager.get())
                    m->verifyProduct (id, false, false);
            });
    };

    if (pluginsKept)
    {
        Quelm::Logging::logMessage ("Uninstalling " + name + " was cancelled: its plug-ins are still installed",
            Quelm::LogLevel::warning);

        // The state stays; the check settles it should a content file already be gone.
        verifyLater();
    }
    else if (failed)
    {
        manager->sendError ("Unable to delete all files in \"" + name + "\"");
        manager->updateProduct (productId, [] (product::Instance& p)
            {
                p.state = ProductState::updateAvailable;
            });
        verifyLater();
    }
    else
    {
        manager->getProgress (productId).completion = 0.0;
        manager->updateProduct (productId, [] (product::Instance& p)
            {
                p.state = ProductState::notInstalled;
            });
    }

    manager->sendStateUpdate (productId);
    manager->sendActionMessage ("flash:delete:" + juce::String (productId));
    return jobHasFinished;
}
