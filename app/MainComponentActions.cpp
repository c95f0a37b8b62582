/*
 * Runs the main window's single message dialog and carries out the action messages that steer
 * sign-in, product loading, installs, first run and permission repair. Questions and notices go
 * through showDialog, which posts them to the message loop, while progress notices are put up at
 * once; both ways end in presentDialog, which answers, logs or shows. Messages reach
 * actionListenerCallback as text, some with a path or number behind a prefix. A progress dialog is
 * closed by its title, so the start and end of a piece of work must use the same one.
 */
#include "app/MainComponent.h"

#include "platform/DetachedThread.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/ProgramForRoot.h"
#include "products/PermissionErrorMessage.h"
#include "support/AdminRights.h"
#include "support/Logging.h"

#include <unistd.h>

// Dialogs, action messages and quitting.

namespace
{
// Flattens a dialog text into one log line: "*A*", a blank line and "B" become "A B". Double line
// breaks go first, or each would leave two spaces.
juce::String withoutEmphasis (const juce::String& text)
{
    return text.removeCharacters ("*").trim().replace ("\n\n", " ").replace ("\n", " ");
}
} // namespace

//==============================================================================
void MainComponent::showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
    std::function<void (int)> onResult, bool answerAtOnce, const Replacements& replacements)
{
    // "Cancel | Fix" gives choice 0 for Cancel and 1 for Fix; an empty string gives no buttons at
    // all.
    const auto buttonList = juce::StringArray::fromTokens (buttons, "|", {});
    // Reset now, not in the posted call, so that a caller can set its own margins right after
    // showDialog returns and have them kept.
    useDefaultDialogLayout();

    juce::MessageManager::callAsync (
        [weakThis = juce::WeakReference<MainComponent> (this), title, text, buttonList, onResult, answerAtOnce, replacements]
        {
            if (auto* self = weakThis.get())
                self->presentDialog (title, text, buttonList, onResult, answerAtOnce, replacements);
        });
}

void MainComponent::showProgressDialog (const juce::String& title, const juce::String& text)
{
    // Shown at once, not posted: the message that ends the work may already
    // be queued, and a hide handled before a posted show would leave this
    // dialog, which has no button, open for good.
    useDefaultDialogLayout();
    presentDialog (title, text, {}, {}, false, {});
}

void MainComponent::hideProgressDialog (const juce::String& title)
{
    // A dialog shown since (an error of the same work) stays for the user to read.
    if (messageDialog.isOpen() && messageDialog.getTitle() == title)
        hideDialog();
}

// The licence dialogs change these values on the shared messageDialog, so both ways of showing a
// dialog start by setting them back.
void MainComponent::useDefaultDialogLayout()
{
    messageDialog.margins = { 120, 80, 36, 80 };
    messageDialog.setButtonHeight (35);
    messageDialog.buttonInset = 36;
}

void MainComponent::presentDialog (const juce::String& title, const juce::String& text, const juce::StringArray& buttonList,
    std::function<void (int)> onResult, bool answerAtOnce, const Replacements& replacements)
{
    // The last button stands for consent: "Cancel | Fix" answers 1 without showing anything. This
    // comes before the unattended test, so a question answered this way does not end the run.
    if (answerAtOnce)
    {
        if (onResult)
            onResult (buttonList.size() - 1);
        return;
    }

    const auto message = applyReplacements (text, replacements);

    if (unattended)
    {
        // Nobody is there to read it: a notice is logged, a question
        // ends the run, since its answer will never come.
        const auto line = "Unattended install: " + title.trim() + ": " + withoutEmphasis (message);

        // Only a dialog without buttons is a mere notice. A single "OK" already makes it a
        // question, so what errorOccurred reports fails an unattended run.
        if (buttonList.isEmpty())
            Quelm::Logging::logMessage (line, Quelm::LogLevel::info);
        else
            failUnattended (line);

        return;
    }

    messageDialog.setContent (title, message, buttonList, [weakThis = juce::WeakReference<MainComponent> (this), onResult] (int choice)
        {
            // Hidden before the answer is passed on, as onResult may put up a progress dialog at
            // once, which a later hide would close again.
            if (auto* owner = weakThis.get())
                owner->messageDialog.hide();

            if (onResult)
                onResult (choice);
        });
    messageDialog.show (*this);
}

void MainComponent::showDialogFor (juce::Component* from, const juce::String& title, const juce::String& text,
    const juce::String& buttons, std::function<void (int)> onResult, bool answerAtOnce, const Replacements& replacements)
{
    // Outside a MainComponent nothing is shown and onResult is never called.
    if (auto* main = findParent (from))
        main->showDialog (title, text, buttons, std::move (onResult), answerAtOnce, replacements);
}

void MainComponent::showConfirmation (juce::Component* from, const juce::String& title, const juce::String& text,
    const juce::String& buttons, std::function<void (int)> onResult, const char* settingsKey,
    const Replacements& replacements)
{
    auto* main = findParent (from);

    if (main == nullptr)
        return;

    // A missing setting counts as true, so the question is asked; only a stored false answers it
    // at once with the last button. Without a key it is always asked.
    const bool hasKey = settingsKey != nullptr && *settingsKey != 0;
    const bool answerAtOnce = hasKey && ! main->settings.get<bool> (settingsKey, true);

    main->showDialog (title, text, buttons, std::move (onResult), answerAtOnce, replacements);
}

void MainComponent::showErrorFor (juce::Component* from, const juce::String& text)
{
    showDialogFor (from, "Error", text, "OK");
}

void MainComponent::showTranslatedDialog (const juce::String& key, const juce::String& buttons,
    std::function<void (int)> onResult, bool answerAtOnce, const Replacements& replacements)
{
    // The buttons are translated as one string, so a translation must keep the bars and the order,
    // which decide the choice numbers.
    showDialog (juce::translate (key + "_h"), juce::translate (key + "_b"), juce::translate (buttons),
        std::move (onResult), answerAtOnce, replacements);
}

void MainComponent::hideDialog()
{
    messageDialog.hide();
}

juce::String MainComponent::applyReplacements (juce::String text, const Replacements& replacements)
{
    // With the pair "file" and "/a", "{file}" becomes "/a". The pairs are applied one after
    // another, so a value holding a later pair's placeholder has that replaced as well.
    for (auto& [key, value] : replacements)
        text = text.replace ("{" + key + "}", value);

    return text;
}

//==============================================================================
void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "show_login")
    {
        if (unattended)
        {
            failUnattended ("Sign in failed: no stored sign-in; give the account with --username and --password");
            return;
        }

        // submitLogin enables the dialog again only after a failed sign-in, so it is done here for
        // every new showing.
        loginDialog.setEnabled (true);
        loginDialog.emailEditor.editor.setText (signIn.getUsername(), false);
        loginDialog.passwordEditor.editor.setText ({}, false);
        loginDialog.show (*this);
        return;
    }

    if (message == "hide_login")
    {
        loginDialog.hide();
        return;
    }

    if (message == "logout")
    {
        signIn.logout();
        showDialog ("Logout", "Logout successful.", "Login again | Exit", [this] (int choice)
            {
                if (choice == 0)
                    sendActionMessage ("show_login");
                else
                    quit (0);
            });
        return;
    }

    if (message == "load_data")
    {
        // The settings menu sends this message as well as a sign-in, so earlier state is cleared
        // and stopped before refreshProducts starts over.
        metadata.clearRequested();
        productManager.reset();
        productManager.stopAll();
        productManager.refreshProducts();

        // An unattended run shows no one a picture: it decodes none.
        if (! unattended)
            avatar.loadAvatar (signIn.getDataFolder());
        avatar.setTooltip ("Quelm account\n#" + signIn.getUsername() + "\n#" + juce::SystemStats::getComputerName());

        if (unattended)
            watchProductList();
        return;
    }

    if (message.startsWith ("verifycontent:"))
    {
        hideProgressDialog ("Setup");

        if (message.startsWith ("verifycontent:fail:"))
        {
            if (unattended)
            {
                const auto path = message.fromFirstOccurrenceOf ("verifycontent:fail:", false, false).trim();

                // Another user's folder, or settings this user cannot save:
                // whose they are is named, as choosing another folder may not help.
                juce::File settingsFile;
                juce::String family;

                // The match also sets family as it goes. If several families share the folder, the
                // last one is named; if none matches, both stay empty.
                for (const auto& name : productManager.getFamilies())
                    if (productManager.familyHasContent (name) && productManager.getContentFolder (name) == path)
                        settingsFile = ProductManager::getFamilySettingsFile (family = name);

                const auto why = ProductManager::describeUnwritableFolder (juce::File (path), settingsFile, family, settings.getFile());

                // A run that already ended on this reason, for another
                // family's folder in the same place, says it once.
                if (! verdict.has_value() || ! verdict->text.contains (why))
                    failUnattended ("Unattended install: the content folder " + path + why);
                return;
            }

            showPage (-2);
        }
        return;
    }

    if (message.startsWith ("scroll:"))
        return;

    if (const auto permissionError = PermissionErrorMessage::fromMessage (message))
    {
        showDialog ("File Permission Error", permissionError->text, "Cancel | Fix", [this, folder = permissionError->folder] (int choice)
            {
                if (choice == 1)
                    startPermissionRepair (folder);
            });
        return;
    }

    if (message.startsWith ("install:start:"))
    {
        showProgressDialog ("Install", "Installing " + message.fromFirstOccurrenceOf ("install:start:", false, false));
        return;
    }

    if (message.startsWith ("install:finished"))
    {
        hideProgressDialog ("Install");
        return;
    }

    if (message.startsWith ("fix:start"))
    {
        showProgressDialog ("File Permissions", "Fixing file permissions, please wait.");
        return;
    }

    if (message.startsWith ("fix:finished"))
    {
        hideProgressDialog ("File Permissions");
        return;
    }

    if (message == "firstrun:start")
    {
        // While this is set, areStatesSettled reports the products as unsettled, which keeps an
        // unattended batch from being queued before the first run is over.
        firstRunRunning = true;
        progressValue = 0.0;
        progressBar.setSize (400, 25);
        showProgressDialog ("First Run", "Checking existing expansions, please wait a moment.\n\n\n");
        messageDialog.addCustomComponent (&progressBar, true);
        return;
    }

    if (message == "firstrun:end")
    {
        firstRunRunning = false;
        hideProgressDialog ("First Run");
        // Called before checkBatch, whose look is posted and so also finds what this call has
        // queued by then. The check is asked for here because clearing firstRunRunning raises no
        // event of its own.
        productManager.startFirstRunOrAutoUpdates();
        messageDialog.removeCustomComponent (&progressBar);
        checkBatch();
        return;
    }

    if (message.startsWith ("firstrun:status:"))
    {
        // "firstrun:status:0.25" gives 0.25; text that is no number gives 0.
        progressValue = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
        return;
    }

    if (message == "data_loaded" && unattended && ! batchStarted)
        failUnattended ("Unattended install: the product list could not be loaded");
}

//==============================================================================
void MainComponent::errorOccurred (const juce::String& message)
{
    showDialog ("Error", message, "OK");
}

void MainComponent::taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress)
{
    if (task != ProductManager::Task::moveContentFolder)
        return;

    switch (state)
    {
        case ProductManager::State::started:
            progressValue = 0.0;
            progressBar.setSize (400, 25);
            showProgressDialog ("Move Content", "Moving content folder, please wait a moment.\n\n\n");
            messageDialog.addCustomComponent (&progressBar, true);
            break;

        case ProductManager::State::progress:
            progressValue = progress;
            break;

        case ProductManager::State::finished:
            hideProgressDialog ("Move Content");
            // Done even if another dialog has replaced this one: presentDialog removes no custom
            // components itself, so a bar left in could turn up in a later dialog.
            messageDialog.removeCustomComponent (&progressBar);
            break;
    }
}

// Meant to be called only while an installer or downloads are running: the second question is
// asked without looking at the queue. A running installer is checked first, and then no way to
// exit is offered.
void MainComponent::askUserToQuit()
{
    if (productManager.isInstallerRunning())
    {
        showDialog ("Quit", "An installer is currently running. Please wait for it to finish before quitting.", " OK ");
        return;
    }

    showDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?", " Continue | Exit ",
        [this] (int choice)
        {
            if (choice != 1)
                return;

            productManager.cancelAllDownloads (false);
            productManager.queueQuit();
        });
}

//==============================================================================
void MainComponent::startPermissionRepair (const juce::String& folder)
{
    // The repair instance, started with administrator rights, opens the
    // folder and ends; it takes the folder only from the shared or content folders.
    platform::launchDetached ([weakThis = juce::WeakReference<MainComponent> (this), folder]
        {
            // This runs on the detached thread, which must not touch the component: messages go to
            // the message thread, and the weak reference is looked at there.
            const auto post = [weakThis] (const juce::String& message)
            {
                juce::MessageManager::callAsync ([weakThis, message]
                    {
                        if (auto* self = weakThis.get())
                            self->sendActionMessage (message);
                    });
            };

            post ("fix:start");
            juce::Thread::sleep (2000);
            juce::StringArray arguments { "--fixFileAccess", folder };
            arguments.addArray (platform::PortSettings::getElevatedStartArguments (platform::Locations::userHome().getFileName()));
            // The program as the kernel names it (JUCE's path joins argv[0] to
            // the working folder, where another user may have put a program),
            // and only when nobody but root and this user can change it.
            juce::String whyNot;
            if (const auto program = platform::ProgramForRoot::find (::geteuid(), &whyNot))
                Quelm::executeWithAdminRights (program->getFullPathName(), arguments);
            else
                Quelm::Logging::logMessage ("Refused to repair file access with administrator rights: " + whyNot,
                    Quelm::LogLevel::error);
            // Posted after a refusal too, since the progress dialog has no button to close it by.
            post ("fix:finished");
        });
}
