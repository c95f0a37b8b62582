#include "app/MainComponent.h"

#include "app/views/Palette.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "support/AppGlobals.h"
#include "support/EmbeddedResources.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"
#include "support/SharedJsonFile.h"
#include "support/SystemQueries.h"
#include "support/WaitScale.h"
#include "widgets/look/LookAndFeel.h"

#include <sys/stat.h>
#include <unistd.h>

// The start-up flow: command line, write access, self-update, licence,
// sign-in, and the unattended install.

namespace
{
using Quelm::LogLevel;

constexpr int updateRetryDelayMs = 50;

// Events end the batch; this only guards against one that never comes.
constexpr int batchBackstopMs = 5000;

// An unattended install gives up on a product list or on product states that
// do not come in this time (the states: while nothing is being verified).
constexpr int productListTimeoutMs = 120000;
constexpr int settleTimeoutMs = 120000;

/** How long a settling run goes without progress before it gives up. The
    pauses a busy server asks for between the tries of product data are the
    server's, not time lost: while data is awaited they come on top. */
int settleTimeMs (bool awaitingData)
{
    return settleTimeoutMs + (awaitingData ? Metadata::longestServerPausesMs() : 0);
}

void log (const juce::String& text, LogLevel level = LogLevel::info)
{
    Quelm::Logging::logMessage (text, level);
}

juce::String withoutSurroundingQuotes (const juce::String& value)
{
    const auto first = value[0];

    if (value.length() >= 2 && (first == '"' || first == '\'') && value.getLastCharacter() == first)
        return value.substring (1, value.length() - 1);

    return value;
}

juce::String serverDomain()
{
    return juce::URL (contentServerUrl()).getDomain();
}

/** The owner of the folder, or of the nearest folder above it that is there. */
uid_t ownerOfNearestFolder (const juce::File& folder)
{
    struct stat info
    {
    };

    for (auto existing = folder;; existing = existing.getParentDirectory())
        if (::lstat (existing.getFullPathName().toRawUTF8(), &info) == 0 || existing.getParentDirectory() == existing)
            return info.st_uid;
}
} // namespace

//==============================================================================
MainComponent::CommandLine MainComponent::parseCommandLine (const juce::StringArray& parameters)
{
    CommandLine result;
    juce::StringArray withoutValue;

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& parameter = parameters[i];
        const bool hasValue = i + 1 < parameters.size();

        if (parameter == "--username" || parameter == "--password")
        {
            if (! hasValue)
            {
                withoutValue.add (parameter);
                continue;
            }

            (parameter == "--username" ? result.username : result.password) = withoutSurroundingQuotes (parameters[++i]);
        }
        else if (parameter == "--install_all")
        {
            result.unattended = true;
        }
    }

    // Half an account would sign in whoever signed in last, unseen.
    if (result.unattended)
    {
        if (! withoutValue.isEmpty())
            result.usageError = withoutValue.joinIntoString (" and ") + " must be followed by a value";
        else if (result.username.isEmpty() != result.password.isEmpty())
            result.usageError = result.username.isEmpty() ? "--password was given without --username"
                                                          : "--username was given without --password";
    }

    return result;
}

void MainComponent::parseCommandLine()
{
    const auto parsed = parseCommandLine (commandLine);

    commandLineUsername = parsed.username;
    commandLinePassword = parsed.password;
    unattended = parsed.unattended;

    if (unattended)
    {
        log ("Unattended install: installing and updating everything this account owns");
        productManager.unattended = true;
    }
}

//==============================================================================
bool MainComponent::checkWriteAccess()
{
    juce::String why;

    if (Quelm::ensureSharedFolder (&why))
        return true;

    const auto path = Quelm::SharedFolder::getPath().getFullPathName();
    const auto refuse = [this, &path, &why] (const juce::String& logLine, const juce::String& text)
    {
        log (logLine + path, LogLevel::error);
        showDialog ("Error", text, " Exit ", [this] (int)
            {
                quit (1);
            },
            false, { { "file", path }, { "why", why } });
    };

    // A folder that an administrator prepares for all users of a shared
    // root: no permission of this user's would help.
    if (why.contains ("an administrator"))
        refuse ("Not using the shared folder: ", "Quelm Ardeno cannot use *{file}*: {why}.");
    // Root has every right: what stops it is the trust rule, which keeps it
    // out of another user's folders. More rights would not help.
    else if (const auto owner = ownerOfNearestFolder (juce::File (path)); ::geteuid() == 0 && owner != 0)
        refuse ("Not using another user's public documents folder: ",
            "*{file}* belongs to the user " + platform::TrustRule::loginNameOf (owner)
                + ", and the trust rule keeps root out of another user's folders.\n\nRun Quelm Ardeno as that user; "
                  "it installs plug-in packages from the window, which asks for administrator rights.");
    // No permission would mend a full drive.
    else if (Quelm::isDriveFull (Quelm::SharedFolder::openTop()))
        refuse ("The drive of the public documents folder is full: ",
            "The drive that holds *{file}* is full.\n\nPlease free some space on it and restart Quelm Ardeno.");
    else
        refuse ("No write access to public documents folder: ",
            "Quelm Ardeno does not have write access to *{file}*.\n\nPlease fix file permissions and restart Quelm Ardeno.");

    return false;
}

void MainComponent::checkForUpdates()
{
    log ("Checking for updates of Quelm Ardeno");

    updater.checkForUpdatesAsync ([weakThis = juce::WeakReference<MainComponent> (this)] (juce::String version)
        {
            auto* self = weakThis.get();

            if (self == nullptr)
                return;

            if (version.isEmpty())
            {
                self->checkEula();
            }
            else if (self->unattended)
            {
                log ("Unattended install: skipping the update to version " + version);
                self->checkEula();
            }
            else
            {
                self->showDialog ("Update", "Quelm Ardeno will now update to version " + version, " Continue",
                    [self, version] (int)
                    {
                        self->installUpdates (version);
                    });
            }
        });
}

void MainComponent::installUpdates (const juce::String& version)
{
    showDialog ("Update", "Updating to version " + version + "...", {});

    updater.updateNowAsync ([weakThis = juce::WeakReference<MainComponent> (this)] (bool ok)
        {
            auto* self = weakThis.get();

            if (self == nullptr || ok)
                return;

            // The user goes on with this version rather than sitting before a
            // window that nothing follows.
            self->showDialog ("Error", "Update has failed to download", "OK", [self] (int)
                {
                    self->checkEula();
                });
        });
}

//==============================================================================
juce::String MainComponent::getEulaText()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("eula_md", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

int MainComponent::getEulaHash()
{
    return getEulaText().hashCode();
}

bool MainComponent::isEulaAccepted() const
{
    return settings.get<int> ("/eula_version", 0) == getEulaHash();
}

void MainComponent::checkEula()
{
    if (unattended && ! isEulaAccepted())
    {
        log ("Unattended install: accepting the EULA");
        acceptEula();
    }

    if (isEulaAccepted())
    {
        loginUser();
        return;
    }

    eulaPending = true;
    triggerAsyncUpdate();
}

void MainComponent::acceptEula()
{
    settings.set ("/eula_version", getEulaHash());
    settings.save();
}

void MainComponent::handleAsyncUpdate()
{
    if (std::exchange (eulaPending, false))
        showEulaDialog();
}

void MainComponent::showEulaDialog()
{
    showDialog ("EULA", {}, " Decline | Proceed ", [this] (int choice)
        {
            messageDialog.clearCustomComponents();
            messageDialog.onBeforeLayout = nullptr;

            if (choice == 0)
            {
                quit (0);
                return;
            }

            if (eulaToggle.getToggleState())
            {
                // One sign-in: the update check that follows leads through the
                // now accepted licence to it.
                acceptEula();
                checkForUpdates();
                return;
            }

            juce::Timer::callAfterDelay (updateRetryDelayMs, [weakThis = juce::WeakReference<MainComponent> (this)]
                {
                    if (weakThis != nullptr)
                        weakThis->showEulaError();
                });
        });

    auto style = Quelm::MarkdownViewerComponent::Style();

    if (auto* kitLook = dynamic_cast<Quelm::LookAndFeel*> (&getLookAndFeel()))
        style.font = kitLook->getFontForWeight (500, 16.0f);

    style.textHeight = 18.0f;
    style.h2Height = 16.0f;
    style.h1Colour = juce::Colour (0xff57c6f6);
    style.h2Colour = color::headerText.withAlpha (0.7f);
    style.ruleColour = color::headerText.withAlpha (0.5f);
    style.h1SpaceAbove = 0;
    style.h2SpaceAbove = 0;
    style.h1SpaceBelow = 0;
    style.backgroundCornerRadius = 8.0f;

    markdownViewer.setTitle ("End User License Agreement");
    markdownViewer.setSize (getWidth() - 400, getHeight() - 400);
    markdownViewer.setText (getEulaText());
    markdownViewer.setStyle (style);

    eulaToggle.setToggleState (false, juce::dontSendNotification);
    eulaToggle.setButtonText ("I accept the terms in the License Agreement");
    eulaToggle.setSize (getWidth() - 800, 25);

    messageDialog.clearCustomComponents();
    messageDialog.margins = { 90, 50, 50, 50 };
    messageDialog.buttonInset = 36;
    messageDialog.setButtonHeight (35);
    messageDialog.addCustomComponent (&markdownViewer, true);
    // The dialog stacks its extra components by their sizes: the gap needs one.
    auto* spacer = new juce::Component();
    spacer->setSize (25, 25);
    messageDialog.addCustomComponent (spacer, false);
    messageDialog.addCustomComponent (&eulaToggle, true);

    messageDialog.onBeforeLayout = [this]
    {
        markdownViewer.setSize (getWidth() - 400, getHeight() - 400);
        eulaToggle.setSize (getWidth() - 800, 25);
    };
}

void MainComponent::showEulaError()
{
    showDialog ("EULA", "You must accept the EULA to continue", " OK ", [this] (int)
        {
            juce::Timer::callAfterDelay (updateRetryDelayMs, [weakThis = juce::WeakReference<MainComponent> (this)]
                {
                    if (weakThis != nullptr)
                        weakThis->showEulaDialog();
                });
        });
}

//==============================================================================
juce::String MainComponent::getLoginQuery() const
{
    return "os=" + platformName() + "&os-version=" + Quelm::getMacOSVersion()
           + "&arch=" + (Quelm::isRunningUnderRosetta() ? "arm" : "x64");
}

void MainComponent::loginUser()
{
    const auto weakThis = juce::WeakReference<MainComponent> (this);

    if (commandLineUsername.isNotEmpty() && commandLinePassword.isNotEmpty())
    {
        log ("Signing in as " + commandLineUsername + " from the command line");

        signIn.loginWithCredentials (commandLineUsername, commandLinePassword, getLoginQuery(),
            [weakThis] (Quelm::DownloadManager::DownloadResult result)
            {
                if (auto* self = weakThis.get())
                    self->handleSignInResult (result);
            });
        return;
    }

    const auto requestId = signIn.reLogin ([weakThis] (Quelm::DownloadManager::DownloadResult result)
        {
            if (auto* self = weakThis.get())
                self->handleSignInResult (result);
        });

    if (requestId == -1)
        sendActionMessage ("show_login");
}

juce::String MainComponent::getSignInError (const juce::String& connectionText) const
{
    const auto message = signIn.getLastError();
    return message.isNotEmpty() ? message : connectionText + " " + serverDomain();
}

void MainComponent::handleSignInResult (const Quelm::DownloadManager::DownloadResult& result)
{
    if (result.ok && signIn.getLastError().isEmpty())
    {
        sendActionMessage ("load_data");
        return;
    }

    if (unattended)
    {
        failUnattended ("Sign in failed: " + getSignInError ("unable to connect to"));
        return;
    }

    log ("Sign in failed: " + getSignInError ("unable to connect to"), LogLevel::error);
    sendActionMessage ("show_login");
}

void MainComponent::submitLogin()
{
    signIn.loginWithCredentials (loginDialog.emailEditor.editor.getText(), loginDialog.passwordEditor.editor.getText(),
        getLoginQuery(),
        [weakThis = juce::WeakReference<MainComponent> (this)] (Quelm::DownloadManager::DownloadResult result)
        {
            auto* self = weakThis.get();

            if (self == nullptr)
                return;

            if (result.ok && self->signIn.getLastError().isEmpty())
            {
                self->sendActionMessage ("hide_login");
                self->sendActionMessage ("load_data");
                return;
            }

            log ("Sign in failed: " + self->getSignInError ("unable to connect to"), LogLevel::error);
            self->loginDialog.passwordEditor.editor.setText ({}, true);
            self->loginDialog.setErrorMessage (self->getSignInError ("Unable to connect to"));
            self->loginDialog.setEnabled (true);
        });
}

//==============================================================================
void MainComponent::failUnattended (const juce::String& error, int exitCode)
{
    batchTimer.stopTimer();
    unattendedWatchdog.stopTimer();
    batchPhase = BatchPhase::ended;

    concludeUnattended (error, LogLevel::error, exitCode);
}

void MainComponent::concludeUnattended (const juce::String& line, LogLevel level, int exitCode)
{
    // What ends the run first is its verdict; what the transfers, checks
    // and notices still under way say as they end comes before it.
    if (verdict.has_value())
        log (line, level);
    else
        verdict = Verdict { line, level };

    quit (exitCode);
}

void MainComponent::startBatchInstall()
{
    batchStarted = true;

    // The product manager's events carry the batch and end it once all is
    // installed. A product that is not installed when all looks quiet may
    // still have its check on its way (a plug-in's, behind its installer,
    // shows no state until it is done): that failure is only reported once
    // two ticks of this back-stop in a row have found nothing going on.
    unattendedWatchdog.setCallback ([this, quietTicks = 0, oneShotTicks = 0]() mutable
        {
            // A run that waits for a busy server says once what for, rather
            // than nothing until the data comes or the time-out ends it.
            if (batchPhase == BatchPhase::settling && ! waitingForDataSaid)
            {
                if (const auto awaiting = namesWithRunCheck (ProductManager::RunCheck::awaitingData); ! awaiting.isEmpty())
                {
                    waitingForDataSaid = true;
                    log ("Unattended install: waiting for the product data of " + awaiting.joinIntoString (", "));
                }
            }

            if (batchPhase == BatchPhase::running && ! isBatchWorking())
            {
                // The catalogue's one-shot downloads are waited for too,
                // within the settle time; one still out then is named.
                if (productManager.areAutoDownloadsPending()
                    && ++oneShotTicks * batchBackstopMs < Quelm::WaitScale::scaled (settleTimeoutMs))
                {
                    quietTicks = 0;
                    return;
                }

                if (++quietTicks >= 2)
                    finishBatch();
                return;
            }

            quietTicks = 0;
            checkBatch();
        });
    unattendedWatchdog.startTimer (batchBackstopMs);

    if (areStatesSettled())
    {
        queueBatch();
        return;
    }

    log ("Unattended install: checking what is installed first");
    batchPhase = BatchPhase::settling;

    // Not a poll: it fires only when no state has been learnt for this long,
    // since each step restarts it (areStatesSettled).
    batchTimer.setCallback ([this]
        {
            // A product whose data never came was never checked: its
            // remembered state says nothing of its files.
            if (const auto awaiting = namesWithRunCheck (ProductManager::RunCheck::awaitingData); ! awaiting.isEmpty())
            {
                failUnattended ("Unattended install: the product data of these did not arrive within "
                                + juce::String (settleTimeMs (true) / 1000)
                                + " seconds, so they were not checked: " + awaiting.joinIntoString (", "));
                return;
            }

            // Nor was one whose data came but is still being read.
            if (const auto reading = namesWithRunCheck (ProductManager::RunCheck::readingData); ! reading.isEmpty())
            {
                failUnattended ("Unattended install: the product data of these was still being read after "
                                + juce::String (settleTimeoutMs / 1000)
                                + " seconds, so they were not checked: " + reading.joinIntoString (", "));
                return;
            }

            juce::StringArray unknown;

            for (auto id : productManager.getProductIds())
            {
                const auto& product = productManager.getProduct (id);
                if (product.data.CATEGORY != "main" && product.state.load() == ProductState::unknown)
                    unknown.add (product.data.DISPLAY_NAME);
            }

            if (unknown.isEmpty())
                failUnattended ("Unattended install: the checks of what is installed did not end within "
                                + juce::String (settleTimeoutMs / 1000) + " seconds");
            else
                failUnattended ("Unattended install: could not tell whether these are installed: "
                                + unknown.joinIntoString (", "));
        });

    batchTimer.startTimer (Quelm::WaitScale::scaled (
        settleTimeMs (! namesWithRunCheck (ProductManager::RunCheck::awaitingData).isEmpty())));
}

bool MainComponent::areStatesSettled()
{
    int unsettled = 0;
    bool awaitingData = false;

    // A remembered state says nothing of what happened to the files since:
    // each product's check with this run's data decides first. That its
    // check has ended is recorded, not inferred from a quiet moment.
    const bool checking = productManager.isCheckingProducts();
    bool verifying = firstRunRunning;

    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);

        if (productManager.isFirstMainProduct (id))
        {
            const auto check = productManager.getRunCheck (id);

            // Without its data it has no list to be checked against: the
            // summary names it instead.
            if (check == ProductManager::RunCheck::dataFailed)
                continue;

            if (check == ProductManager::RunCheck::awaitingData || check == ProductManager::RunCheck::readingData
                || check == ProductManager::RunCheck::checking)
                ++unsettled;

            awaitingData = awaitingData || check == ProductManager::RunCheck::awaitingData;
        }

        if (product.data.CATEGORY == "main")
            continue;

        if (product.state.load() == ProductState::unknown)
            ++unsettled;

        if (product.action.load() == product::Instance::ProdAction::verifying || productManager.isQueuedForVerify (id))
            verifying = true;
    }

    // Progress (a state learnt, data arrived, or a verification under way)
    // restarts the time-out. A check that is merely running is none: one
    // that never ends would otherwise hold the run for good.
    const int progressMark = unsettled * 2 + (awaitingData ? 1 : 0);

    if (batchPhase == BatchPhase::settling && (verifying || progressMark != lastUnsettledCount))
    {
        lastUnsettledCount = progressMark;
        batchTimer.startTimer (Quelm::WaitScale::scaled (settleTimeMs (awaitingData)));
    }

    return unsettled == 0 && ! verifying && ! checking;
}

void MainComponent::stateUpdated (int)
{
    checkBatch();
}

void MainComponent::queueSizeChanged (int)
{
    checkBatch();
}

void MainComponent::checksFinished()
{
    // A check's job sends its product's state before it has left the pool,
    // so the last state alone would still find the products being checked.
    checkBatch();
}

void MainComponent::autoDownloadsSettled()
{
    checkBatch();
}

void MainComponent::checkBatch()
{
    if (batchPhase != BatchPhase::settling && batchPhase != BatchPhase::running)
        return;

    // One look after the events of this turn: an installer or a download
    // that just ended posts its product's check behind its own event.
    if (std::exchange (batchCheckPending, true))
        return;

    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this)]
        {
            if (safeThis == nullptr)
                return;

            safeThis->batchCheckPending = false;

            if (safeThis->batchPhase == BatchPhase::settling)
            {
                // A download that starts before the batch (an automatic
                // update) is the batch's too: its end decides the run as well.
                safeThis->takeNewlyQueuedProducts (true);

                if (safeThis->areStatesSettled())
                {
                    safeThis->batchTimer.stopTimer();
                    safeThis->queueBatch();
                }
                return;
            }

            if (safeThis->batchPhase != BatchPhase::running)
                return;

            // Whatever the run queued, expansions that came along and
            // automatic updates included, must be installed at its end.
            safeThis->takeNewlyQueuedProducts (false);

            if (safeThis->isBatchWorking() || safeThis->productManager.areAutoDownloadsPending())
                return;

            for (auto id : safeThis->batchProducts)
                if (safeThis->productManager.hasProduct (id)
                    && safeThis->productManager.getProduct (id).state.load() != ProductState::installed)
                    return; // the back-stop decides

            safeThis->finishBatch();
        });
}

void MainComponent::queueBatch()
{
    int count = 0;

    // Nothing goes onto the disk below a drive that is away, nor anywhere
    // for a family whose settings did not read; they are named at the end.
    auto away = productManager.findMissingDrives().families;
    away.addArray (productManager.findUnreadFamilySettings().families);

    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);
        const auto state = product.state.load();

        if (product.data.CATEGORY != "main" && ! away.contains (product.data.FAMILY, true)
            && (state == ProductState::notInstalled || state == ProductState::updateAvailable))
        {
            productManager.download (id, true);
            ++count;
        }
    }

    // Plug-in packages are not the batch's own; an expansion that requires
    // one, or an automatic update, queues it, and only a run with
    // administrator rights installs it (the log says which it is). One that
    // an earlier run left out (its installer failed or was refused, the run
    // was interrupted) while the family's expansions are in place is tried
    // again: download() leaves it out of a run without the rights, and the
    // summary names it either way.
    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);

        if (product.data.CATEGORY != "main")
            continue;

        if (! away.contains (product.data.FAMILY, true) && isPluginPackageLeftOut (id))
            productManager.download (id, false);

        if (productManager.getQueuePosition (id) >= 0)
            log ("Unattended install: installing " + product.data.DISPLAY_NAME
                 + " (installer, required by an expansion or an update; this run has administrator rights)");
        else if (! productManager.installersSkippedUnattended.contains (id))
            log ("Unattended install: skipping " + product.data.DISPLAY_NAME + " (installer)");
    }

    // Later checks look only at what was queued since this.
    batchQueueAdditionsSeen = 0;
    takeNewlyQueuedProducts (false);

    log ("Unattended install: queued " + juce::String (count) + " product(s)");

    batchTimer.stopTimer();
    batchPhase = BatchPhase::running;

    // Automatic updates may have queued products of their own already; the
    // run ends only when those are done too, and the one-shot downloads.
    if (! isBatchWorking() && ! productManager.areAutoDownloadsPending())
        finishBatch();
}

void MainComponent::takeNewlyQueuedProducts (bool downloadsOnly)
{
    // Each check of a long batch sees only the new entries of the queue:
    // searching the queue for every product would grow with both.
    for (auto id : productManager.takeProductsQueuedSince (batchQueueAdditionsSeen))
        if (! downloadsOnly || (productManager.getQueuePosition (id) >= 0 && ! productManager.isQueuedForVerify (id)))
            batchProducts.insert (id);
}

bool MainComponent::isBatchWorking() const
{
    if (productManager.getQueueSize() > 0 || productManager.isInstallerRunning())
        return true;

    for (auto id : batchProducts)
        if (productManager.hasProduct (id)
            && (productManager.getProduct (id).action.load() == product::Instance::ProdAction::verifying
                || productManager.isQueuedForVerify (id)))
            return true;

    return false;
}

void MainComponent::finishBatch()
{
    batchTimer.stopTimer();
    unattendedWatchdog.stopTimer();
    batchPhase = BatchPhase::ended;

    // An installed product with an update waiting is named as such, apart
    // from those that are not installed at all.
    juce::StringArray missing, outdated, notAvailable, incompatible, skipped, skippedUpdates, notChecked, pluginsOnly,
        pluginsOnlyUpdates;
    const auto away = productManager.findMissingDrives();
    const auto unread = productManager.findUnreadFamilySettings();

    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);
        const auto state = product.state.load();
        const auto& name = product.data.DISPLAY_NAME;
        const bool updateWaiting = state == ProductState::updateAvailable;

        // Said once for its whole family below.
        if (away.families.contains (product.data.FAMILY, true) || unread.families.contains (product.data.FAMILY, true))
            continue;

        // One that a check found missing files of after the batch was
        // queued is not installed either, queued or not.
        if (batchProducts.count (id) != 0
            || (product.data.CATEGORY != "main"
                && (state == ProductState::notInstalled || state == ProductState::updateAvailable)))
        {
            if (state != ProductState::installed)
                (updateWaiting ? outdated : missing).add (name);
        }
        else if (productManager.installersSkippedUnattended.contains (id))
        {
            (updateWaiting ? skippedUpdates : skipped).add (name);
        }
        else if (isPluginPackageLeftOut (id))
        {
            // Left out before this run, and not queued by it.
            (updateWaiting ? outdated : missing).add (name);
        }
        else if (productManager.isFirstMainProduct (id)
                 && productManager.getRunCheck (id) == ProductManager::RunCheck::dataFailed)
        {
            notChecked.add (name);
        }
        else if (product.data.CATEGORY == "main" && productManager.isFirstMainProduct (id)
                 && (state == ProductState::notInstalled || state == ProductState::updateAvailable))
        {
            // No expansion of its family needs it: never the batch's own.
            (updateWaiting ? pluginsOnlyUpdates : pluginsOnly).add (name);
        }
        else if (product.data.CATEGORY != "main" || isPluginPackageNeeded (id))
        {
            // The plug-in package that installed expansions need is named
            // whatever kept it out, as an expansion is.
            if (state == ProductState::notAvailable)
                notAvailable.add (name);
            else if (state == ProductState::incompatible)
                incompatible.add (name);
            else if (product.data.CATEGORY == "main" && state != ProductState::installed)
                missing.add (name);
        }
    }

    // A library folder chosen in settings that could not be trusted was not
    // used; the run may still succeed, so it is said here and not only logged.
    for (const auto& family : productManager.getFamilies())
    {
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);

        if (const auto why = Quelm::SharedJsonFile::whyIgnored (settingsFile);
            why.isNotEmpty() && productManager.familyHasContent (family) && ! unread.families.contains (family))
            log ("Unattended install: the settings of " + family + " in " + settingsFile.getFullPathName()
                     + " were ignored (" + why + "), so any library folder they choose was not used; " + family
                     + " uses " + productManager.getContentFolder (family),
                LogLevel::warning);
    }

    if (! incompatible.isEmpty())
        log ("Unattended install: not installed, incompatible with this system: " + incompatible.joinIntoString (", "));

    if (! pluginsOnly.isEmpty())
        log ("Unattended install: not installed, plug-in packages that no expansion needs, which an unattended run "
             "does not install by itself (install them from the window): "
             + pluginsOnly.joinIntoString (", "));

    if (! pluginsOnlyUpdates.isEmpty())
        log ("Unattended install: update waiting, not updated, plug-in packages that no expansion needs, which an "
             "unattended run does not update by itself (update them from the window): "
             + pluginsOnlyUpdates.joinIntoString (", "));

    juce::StringArray failures;

    if (! missing.isEmpty())
        failures.add ("not installed: " + missing.joinIntoString (", "));

    if (! outdated.isEmpty())
        failures.add ("update waiting, not updated: " + outdated.joinIntoString (", "));

    // Only the window is named: it asks for the rights and installs for
    // this user. A run as root would use root's own root folder, or be
    // refused this user's library by the trust rule.
    if (! skipped.isEmpty())
        failures.add ("not installed, plug-in packages need administrator rights, which this run does not have "
                      "(install them from the window, which asks for the rights): "
                      + skipped.joinIntoString (", "));

    if (! skippedUpdates.isEmpty())
        failures.add ("update waiting, not updated, plug-in packages need administrator rights, which this run does not "
                      "have (update them from the window, which asks for the rights): "
                      + skippedUpdates.joinIntoString (", "));

    if (! notChecked.isEmpty())
        failures.add ("not checked, their product data could not be had: " + notChecked.joinIntoString (", "));

    if (! notAvailable.isEmpty())
        failures.add ("not available (no file list could be had): " + notAvailable.joinIntoString (", "));

    // What the run could not trust in its cache was not used, and is said.
    if (const auto& refused = productManager.getCacheRefusals(); ! refused.isEmpty())
        failures.add ("the product data cache holds entries this run may not use, which were left alone: "
                      + refused.joinIntoString ("; "));

    if (! away.none)
        failures.add ("not installed: " + away.families.joinIntoString (", ") + ": " + away.details.joinIntoString ("; ")
                      + "; connect the drive and run again, or choose another library folder in the settings");

    if (! unread.none)
        failures.add ("not installed: " + unread.families.joinIntoString (", ") + ": " + unread.details.joinIntoString ("; ")
                      + "; mend the file, then run again");

    // A one-shot download of the catalogue (a read-me, the news) is part
    // of the run: one left unwritten fails it, named with why.
    if (const auto unwritten = productManager.getUnwrittenAutoDownloads(); ! unwritten.isEmpty())
        failures.add ("one-shot downloads not written: " + unwritten.joinIntoString ("; "));

    if (! failures.isEmpty())
    {
        failUnattended ("Unattended install: finished, but " + failures.joinIntoString ("; "));
        return;
    }

    // The last line is the run's whole truth: what was left out is not up to date.
    juce::StringArray leftOut;
    leftOut.addArray (pluginsOnly);
    leftOut.addArray (pluginsOnlyUpdates);
    leftOut.addArray (incompatible);

    if (leftOut.isEmpty())
        concludeUnattended (batchProducts.empty() ? "Unattended install: everything is already up to date"
                                                  : "Unattended install: finished",
            LogLevel::info, 0);
    else
        concludeUnattended ((batchProducts.empty() ? "Unattended install: everything else is already up to date"
                                                   : "Unattended install: finished, everything else is up to date")
                                + juce::String ("; left out, as said above: ") + leftOut.joinIntoString (", "),
            LogLevel::info, 0);
}

bool MainComponent::isPluginPackageLeftOut (int productId) const
{
    const auto state = productManager.getProduct (productId).state.load();
    return (state == ProductState::notInstalled || state == ProductState::updateAvailable) && isPluginPackageNeeded (productId);
}

bool MainComponent::isPluginPackageNeeded (int productId) const
{
    const auto& package = productManager.getProduct (productId);

    if (package.data.CATEGORY != "main" || ! productManager.isFirstMainProduct (productId))
        return false;

    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);
        const auto productState = product.state.load();

        if (product.data.CATEGORY != "main" && product.data.FAMILY == package.data.FAMILY
            && (productState == ProductState::installed || productState == ProductState::updateAvailable
                || productManager.getQueuePosition (id) >= 0))
            return true;
    }

    return false;
}

juce::StringArray MainComponent::namesWithRunCheck (ProductManager::RunCheck check) const
{
    juce::StringArray names;

    for (auto id : productManager.getProductIds())
        if (productManager.isFirstMainProduct (id) && productManager.getRunCheck (id) == check)
            names.addIfNotAlreadyThere (productManager.getProduct (id).data.DISPLAY_NAME);

    return names;
}

void MainComponent::watchProductList()
{
    unattendedWatchdog.setCallback ([this]
        {
            unattendedWatchdog.stopTimer();

            if (! batchStarted)
                failUnattended ("Unattended install: the product list did not arrive within "
                                + juce::String (productListTimeoutMs / 1000) + " seconds");
        });

    unattendedWatchdog.startTimer (productListTimeoutMs);
}
