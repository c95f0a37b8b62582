/*
 * Takes the main window from its first start through licence, update offer and sign-in to the
 * family pages, against a test server whose catalogue each test can alter. Settings and faults
 * that shape the start are put in place before start(); after it, a test alternates between
 * triggering a control and pumping messages until the window shows the result. Storing the current
 * licence hash in the settings skips the licence dialog. The tests on reading replies also hook
 * into the reading itself, to learn which thread it runs on and, in one case, to hold it there.
 */
#include "tests/app/MainComponentFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// The start-up flow in the window: licence, sign-in dialog and the product
// pages that follow, driven as a user drives them.

namespace
{
using app_tests::MainComponentFixture;
using testing_support::pumpUntil;

class StartupFlow : public MainComponentFixture
{
protected:
    Quelm::ModalDialog& dialog() { return main->getMessageDialog(); }
    Quelm::ModalLogin& login() { return main->getLoginDialog(); }

    // One dialog object serves one message after another, so an open dialog may still be the
    // previous one. The title tells them apart, and the message does where two share a title; an
    // empty message matches any text. The result is false when the wait runs out.
    bool waitForDialog (const juce::String& title, const juce::String& message = {})
    {
        return pumpUntil ([&]
            {
                return dialog().isOpen() && dialog().getTitle() == title
                       && (message.isEmpty() || dialog().getMessage() == message);
            });
    }

    // The click is delivered as a message, so its effect shows only after the caller pumps again.
    // FAIL() leaves this helper and not the test that called it, which then runs on to its next
    // check.
    void click (const juce::String& caption)
    {
        for (int i = 0; i < dialog().getButtonTexts().size(); ++i)
            if (dialog().getButtonTexts()[i] == caption)
                return dialog().getButton (i).triggerClick();

        FAIL() << "no button " << caption << " in " << dialog().getButtonTexts().joinIntoString ("|");
    }

    // Returns as soon as the submit click is posted; callers wait for the outcome they expect, be
    // it pages, an error or the cover. As in click(), a failed assertion ends only this helper.
    void signInThroughTheDialog (const juce::String& email, const juce::String& password)
    {
        ASSERT_TRUE (pumpUntil ([&]
            {
                return login().isOpen();
            }));
        login().emailEditor.editor.setText (email, true);
        login().passwordEditor.editor.setText (password, true);
        login().submitButton.triggerClick();
    }

    GUI_LoadingScreen& loadingScreen()
    {
        for (auto* child : main->getChildren())
            if (auto* screen = dynamic_cast<GUI_LoadingScreen*> (child))
                return *screen;

        // A reference cannot stand for "none found", so a missing screen throws, which GoogleTest
        // reports as a failure of the test.
        throw std::logic_error ("the main component has no loading screen");
    }

    // Content areas with another title are passed over, so a visible GUI_ContentArea alone does
    // not count as a family page.
    bool isAnyFamilyPageShowing()
    {
        for (auto* child : main->getChildren())
            if (dynamic_cast<GUI_ContentArea*> (child) != nullptr && child->isVisible()
                && child->getTitle() == "content")
                return true;
        return false;
    }
};

TEST_F (StartupFlow, TheLicenceAcceptedLeadsToOneSignIn)
{
    start();

    ASSERT_TRUE (waitForDialog ("EULA"));
    EXPECT_EQ (dialog().getButtonTexts(), juce::StringArray ({ "Decline", "Proceed" }));
    EXPECT_TRUE (main->getEulaToggle().isShowing());
    EXPECT_EQ (main->getEulaToggle().getButtonText(), "I accept the terms in the License Agreement");

    // A 25-pixel gap parts the licence text from the consent row.
    int viewers = 0;
    for (auto* child : dialog().getChildren())
    {
        if (auto* viewer = dynamic_cast<Quelm::MarkdownViewerComponent*> (child))
        {
            ++viewers;
            EXPECT_EQ (main->getEulaToggle().getY() - viewer->getBottom(), 25);
        }
    }
    // Without this count the loop above would pass even if no viewer had been found and no gap
    // measured.
    EXPECT_EQ (viewers, 1);

    // The notification lets listeners hear of the change as they would after a user's click.
    main->getEulaToggle().setToggleState (true, juce::sendNotification);
    click ("Proceed");

    // No stored sign-in: the dialog asks, and after it the product pages come.
    signInThroughTheDialog (demoUser, demoPassword);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! login().isOpen() && isAnyFamilyPageShowing();
        }));

    EXPECT_TRUE (main->isEulaAccepted());

    // The server's own record of requests shows whether the flow signed in or fetched the list a
    // second time, which the window alone would not reveal.
    int signIns = 0, productLists = 0;
    for (auto& request : server->requests())
    {
        signIns += request["path"].toString().startsWith ("/login/") ? 1 : 0;
        productLists += request["path"].toString().startsWith ("/products/owned/") ? 1 : 0;
    }
    EXPECT_EQ (signIns, 1);
    EXPECT_EQ (productLists, 1);
}

TEST_F (StartupFlow, TheLicenceNotTickedAsksAgainAndDeclinedQuits)
{
    start();

    ASSERT_TRUE (waitForDialog ("EULA"));
    click ("Proceed");
    // The reminder has the same title as the licence dialog before it, so only the message shows
    // that the click on Proceed was handled.
    ASSERT_TRUE (waitForDialog ("EULA", "You must accept the EULA to continue"));
    EXPECT_EQ (dialog().getButtonTexts(), juce::StringArray ({ "OK" }));
    EXPECT_FALSE (main->isEulaAccepted());

    click ("OK");
    // The title cannot tell the licence from the reminder here; the consent toggle, which must be
    // showing again, does.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog().isOpen() && main->getEulaToggle().isShowing();
        }));
    EXPECT_EQ (dialog().getButtonTexts(), juce::StringArray ({ "Decline", "Proceed" }));

    click ("Decline");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return exitCode.has_value();
        }));
    EXPECT_EQ (*exitCode, 0);
    EXPECT_FALSE (main->isEulaAccepted());
    EXPECT_FALSE (login().isOpen());
}

TEST_F (StartupFlow, ASignInErrorShowsTheServersMessageWithItsLink)
{
    // Copies of a juce::var share their array and objects, so the users are cloned before the
    // first one is altered, then put back and handed to the server.
    auto users = catalogue["users"].clone();
    users[0].getDynamicObject()->setProperty ("loginError",
        "Your account is locked. [Contact support](https://support.quelm.test/locked) to unlock it.");
    catalogue.getDynamicObject()->setProperty ("users", users);
    server->setCatalogue (catalogue);

    // With the current licence's hash stored, the start goes straight past the licence to the
    // sign-in dialog.
    settings.set ("/eula_version", MainComponent::getEulaHash());
    start();

    signInThroughTheDialog (demoUser, demoPassword);
    ASSERT_TRUE (pumpUntil ([&]
        {
            // The dialog is disabled while a sign-in runs, so enabled together with a visible
            // error box means that the reply has been dealt with.
            return login().isEnabled() && login().errorBox.isVisible();
        }));

    EXPECT_TRUE (login().isOpen());
    // The Markdown link appears as its caption only; its address is kept in getLinks().
    EXPECT_EQ (login().errorBox.getDisplayedText(), "Your account is locked. Contact support to unlock it.");
    ASSERT_EQ (login().errorBox.getLinks().size(), 1);
    EXPECT_EQ (login().errorBox.getLinks()[0].url, "https://support.quelm.test/locked");
    // A refused sign-in clears the password but keeps the e-mail address, so the user retypes only
    // the former.
    EXPECT_TRUE (login().passwordEditor.editor.getText().isEmpty());
    EXPECT_EQ (login().emailEditor.editor.getText(), demoUser);
    EXPECT_FALSE (isAnyFamilyPageShowing());
}

TEST_F (StartupFlow, SigningInCoversTheFieldsAndLoggingOutOffersTheDialogAgain)
{
    settings.set ("/eula_version", MainComponent::getEulaHash());
    // Delays one sign-in reply, so that the cover stays up long enough to be examined. Without it
    // the sign-in could be over before the test looks.
    server->addFault ("/login/", juce::JSON::parse (R"({ "delay": 2, "times": 1 })"));
    start();

    ASSERT_TRUE (pumpUntil ([&]
        {
            return login().isOpen();
        }));
    // The field takes the focus once the window has it, which the display may grant later.
    EXPECT_TRUE (pumpUntil ([&]
        {
            return login().emailEditor.editor.hasKeyboardFocus (true);
        }))
        << "an empty e-mail field has the focus";

    signInThroughTheDialog (demoUser, demoPassword);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! login().isEnabled();
        }));
    EXPECT_TRUE (login().cover.isVisible());
    EXPECT_EQ (login().cover.text, "Logging you in.\n\nPlease wait.");

    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! login().isOpen() && isAnyFamilyPageShowing();
        }));

    main->sendActionMessage ("logout");
    ASSERT_TRUE (waitForDialog ("Logout", "Logout successful."));
    click ("Login again");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return login().isOpen();
        }));
    // Signing out forgot the account, so the dialog starts afresh.
    EXPECT_TRUE (login().isEnabled());
    EXPECT_TRUE (login().passwordEditor.editor.isEmpty());
    EXPECT_TRUE (pumpUntil ([&]
        {
            return login().emailEditor.editor.hasKeyboardFocus (true);
        }));
}

TEST_F (StartupFlow, AFailedSelfUpdateLeavesAWorkingWindow)
{
    auto update = juce::JSON::parse (R"({ "version": "9.0.0", "url_mac": "{{server}}/files/missing.pkg" })");
    catalogue.getDynamicObject()->setProperty ("update", update);
    // The offer comes before the sign-in dialog, so the server must know of the update before
    // start() is called.
    server->setCatalogue (catalogue);
    settings.set ("/eula_version", MainComponent::getEulaHash());

    start();

    ASSERT_TRUE (waitForDialog ("Update", "Quelm Ardeno will now update to version 9.0.0"));
    click ("Continue");
    ASSERT_TRUE (waitForDialog ("Error", "Update has failed to download"));

    // After the error the user goes on with this version.
    click ("OK");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return login().isOpen();
        }));
    // No exit code means that the failed update did not quit the application.
    EXPECT_FALSE (exitCode.has_value());
}

TEST_F (StartupFlow, QuittingWhileDownloadsRunAsksFirst)
{
    settings.set ("/eula_version", MainComponent::getEulaHash());
    start();
    main->askUserToQuit();

    ASSERT_TRUE (waitForDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?"));
    EXPECT_EQ (dialog().getButtonTexts(), juce::StringArray ({ "Continue", "Exit" }));
    // This caption means staying in the application: the question closes and no exit code is set.
    // "Exit" is the button that would leave.
    click ("Continue");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! dialog().isOpen();
        }));
    EXPECT_FALSE (exitCode.has_value());
}

TEST_F (StartupFlow, TheLoadingScreenWaitsForTheCatalogueAndGivesWayToTheFirstPage)
{
    settings.set ("/eula_version", MainComponent::getEulaHash());
    // Created before start() so that the start-up time, counted at the end, cannot be logged
    // unseen.
    testing_support::LogCapture log;
    start();

    /** What the screen showed whenever it came up. */
    struct Shown : juce::ComponentListener
    {
        // JUCE calls this during the change of visibility itself, so even a brief appearance is
        // recorded, which polling from the test could miss.
        void componentVisibilityChanged (juce::Component& component) override
        {
            // The cast holds because the listener is added to the loading screen and to nothing
            // else.
            auto& screen = static_cast<GUI_LoadingScreen&> (component);
            if (screen.isVisible())
                states.add ({ screen.spinner.isVisible(), screen.noProducts, pagesShowing() });
        }

        struct State
        {
            bool bar, empty, pages;
        };

        // Must be set before the listener is added: calling an empty std::function throws.
        std::function<bool()> pagesShowing;
        juce::Array<State> states;
    } shown;

    shown.pagesShowing = [this]
    {
        return isAnyFamilyPageShowing();
    };
    loadingScreen().addComponentListener (&shown);

    signInThroughTheDialog (demoUser, demoPassword);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return isAnyFamilyPageShowing();
        }));
    // The window outlives this test's body, so the listener is taken off before `shown` goes out
    // of scope.
    loadingScreen().removeComponentListener (&shown);

    // Up with its bar while the catalogue loaded, then gone for the first page.
    ASSERT_FALSE (shown.states.isEmpty());
    EXPECT_TRUE (shown.states[0].bar);
    EXPECT_FALSE (shown.states[0].empty);
    EXPECT_FALSE (shown.states[0].pages);
    EXPECT_FALSE (loadingScreen().isVisible());
    EXPECT_EQ (log.count ("Start up time: ", Quelm::LogLevel::info), 1);
}

// Every reply the window waits for is parsed where it arrived, never on the
// message thread: the product list held there, the window still answers,
// and shows the pages once the list has been read.
TEST_F (StartupFlow, RepliesAreReadOffTheMessageThreadWhileTheWindowAnswers)
{
    // Shared by the test and the threads that read replies. The mutex guards both lists;
    // `released` is what a held reader waits on.
    struct ReplyReadingHold
    {
        std::mutex lock;
        juce::StringArray readElsewhere, readOnMessageThread;
        // Manual reset: once signalled it stays so, and later waits return at once. The guard
        // below can therefore signal it a second time without effect.
        juce::WaitableEvent released { true };

        // Takes the mutex itself and std::mutex is not recursive, so it must not be called with
        // `lock` already held.
        bool wasRead (const juce::String& reply)
        {
            const std::lock_guard<std::mutex> held (lock);
            return readElsewhere.contains (reply) || readOnMessageThread.contains (reply);
        }
    };

    const auto hold = std::make_shared<ReplyReadingHold>();
    const testing_support::ScopedRaceHook hook ([hold] (const char* step, const juce::String& reply)
        {
            if (juce::String (step) != "reply-read")
                return;

            const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            {
                // The mutex is dropped at the end of this block, before the wait. Held any longer,
                // it would block wasRead() on the message thread for as long as the reader is
                // stopped.
                const std::lock_guard<std::mutex> held (hold->lock);
                (onMessageThread ? hold->readOnMessageThread : hold->readElsewhere).add (reply);
            }

            // Never held on the message thread: that would stop the test itself.
            if (reply == "product list" && ! onMessageThread)
                hold->released.wait (30000);
        });
    // Lets the reader go if an assertion leaves the test early. Declared after the hook, it runs
    // before the hook is removed.
    const juce::ScopeGuard release { [hold]
        {
            hold->released.signal();
        } };

    settings.set ("/eula_version", MainComponent::getEulaHash());
    start();
    signInThroughTheDialog (demoUser, demoPassword);

    ASSERT_TRUE (pumpUntil ([&]
        {
            return hold->wasRead ("product list");
        }));

    // While the list is being read the message loop goes on, and the pages wait for it.
    const auto answered = std::make_shared<bool> (false);
    // The flag is captured as a shared pointer because this call may still be queued if the wait
    // below gives up and the test ends.
    juce::MessageManager::callAsync ([answered]
        {
            *answered = true;
        });
    EXPECT_TRUE (pumpUntil ([&]
        {
            return *answered;
        }));
    // The reader is still held, so neither the page nor the product may exist yet. The same
    // product is looked for again after the release.
    EXPECT_FALSE (isAnyFamilyPageShowing());
    EXPECT_FALSE (main->getProductManager().hasProduct (1001));

    hold->released.signal();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return isAnyFamilyPageShowing();
        }));
    EXPECT_TRUE (main->getProductManager().hasProduct (1001));
    EXPECT_TRUE (main->getProductManager().hasProduct (3001));

    // Other replies may still arrive on their threads, so both lists are examined under the lock.
    const std::lock_guard<std::mutex> held (hold->lock);
    EXPECT_TRUE (hold->readOnMessageThread.isEmpty()) << hold->readOnMessageThread.joinIntoString (", ");
    for (const auto* reply : { "update check", "sign-in", "product list" })
        EXPECT_TRUE (hold->readElsewhere.contains (reply)) << reply;
}

// A version history becomes text where it arrived; one that is not UTF-8
// or is past what a page of release notes needs is no history.
TEST_F (StartupFlow, AVersionHistoryIsReadOffTheMessageThreadAndRefusedPastItsBound)
{
    struct HistoryRow
    {
        const char* name;
        juce::var served;
        const char* title;
    };

    juce::String pastItsBound;
    // Each line is 64 bytes, so 16384 lines make exactly 1048576, which the condition still lets
    // through; one more ends the loop at 1048640 bytes, just past 1 << 20.
    while (pastItsBound.getNumBytesAsUTF8() <= (1 << 20))
        pastItsBound << "- A release note of some length that repeats itself for a while\n";

    auto notUtf8 = std::make_unique<juce::DynamicObject>();
    // Sent as Latin-1, the two accented letters are the single bytes 0xE9 and 0xFF, and 0xFF
    // occurs in no valid UTF-8 text.
    notUtf8->setProperty ("latin1", juce::String::fromUTF8 ("## 3.1.11\n- caf\xc3\xa9 \xc3\xbf\n"));

    const std::vector<HistoryRow> rows {
        { "markdown", "## 3.1.11\n- Faster start\n", "Version History" },
        { "not UTF-8", juce::var (notUtf8.release()), "Error" },
        { "past its bound", pastItsBound, "Error" },
    };

    settings.set ("/eula_version", MainComponent::getEulaHash());
    start();
    signInThroughTheDialog (demoUser, demoPassword);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return isAnyFamilyPageShowing();
        }));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Atomic because the hook counts on whichever thread reads the reply. They are new for
        // each row, so a count of 1 belongs to this row's request; being declared before the hook,
        // they also outlive it.
        std::atomic<int> readOnMessageThread { 0 }, readElsewhere { 0 };
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& reply)
            {
                if (juce::String (step) == "reply-read" && reply == "version history")
                    ++(juce::MessageManager::existsAndIsCurrentThread() ? readOnMessageThread : readElsewhere);
            });

        auto versions = std::make_unique<juce::DynamicObject>();
        versions->setProperty ("ardeno", row.served);
        catalogue.getDynamicObject()->setProperty ("versions", juce::var (versions.release()));
        server->setCatalogue (catalogue);

        auto& controller = main->getController();
        // The wait below accepts any open history dialog, so one left from earlier must not be
        // showing.
        if (auto* previous = controller.getHistoryDialog())
            previous->hide();

        controller.versionHistory ("ardeno", "3.1.11", true);
        ASSERT_TRUE (pumpUntil ([&]
            {
                auto* shown = controller.getHistoryDialog();
                // Both are needed: the count shows that this row's reply was read away from the
                // message thread, and the open dialog that its result arrived.
                return readElsewhere.load() == 1 && shown != nullptr && shown->isOpen();
            }));
        // A refused history still opens the dialog, but under the title "Error".
        EXPECT_EQ (controller.getHistoryDialog()->getTitle(), juce::String (row.title));
        EXPECT_EQ (readOnMessageThread.load(), 0);
        controller.getHistoryDialog()->hide();
    }
}

TEST_F (StartupFlow, AnAccountWithoutProductsKeepsTheScreenWithItsMessage)
{
    // The sign-in itself succeeds; only the list of owned products comes back empty.
    catalogue.getDynamicObject()->setProperty ("owned", juce::JSON::parse (R"({
        "families": [], "familyNames": {}, "categories": {}, "data": {},
        "auto-downloads": [], "delete-list": [], "rename-list": [] })"));
    server->setCatalogue (catalogue);
    settings.set ("/eula_version", MainComponent::getEulaHash());
    start();

    signInThroughTheDialog (demoUser, demoPassword);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return loadingScreen().noProducts;
        }));
    EXPECT_TRUE (loadingScreen().isVisible());
    // A hidden spinner with noProducts set marks an empty account. While a catalogue loads it is
    // the other way round, as the loading screen test above records.
    EXPECT_FALSE (loadingScreen().spinner.isVisible());
    EXPECT_FALSE (isAnyFamilyPageShowing());
}
} // namespace
