/*
 * Drives a main component through its public calls and checks what its dialogs, saved settings,
 * logger, layout and keyboard focus do in response. The fixture supplies the settings and the
 * server, and each test calls start before it touches the component; values set in the settings
 * before that call shape how it starts. Dialog and focus changes arrive through the message loop,
 * so the tests pump it until a condition holds rather than checking straight after a call.
 */
#include "tests/app/MainComponentFixture.h"

#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"
#include "products/PermissionErrorMessage.h"
#include "support/AppGlobals.h"
#include "support/Logging.h"

namespace
{
using app_tests::MainComponentFixture;
using testing_support::pumpUntil;

using MainComponentTests = MainComponentFixture;

TEST_F (MainComponentTests, AConfirmationSwitchedOffAnswersWithTheLastButton)
{
    auto& component = start();
    // Set after the component was made, so the confirmation has to look the setting up when it is
    // asked for. The button text splits at the bar into Continue (0) and Stop (1), hence the
    // expected answer of 1.
    settings.set ("/confirmDestructive", false);

    // Empty until the callback runs, which keeps "not answered yet" apart from an answer of 0.
    std::optional<int> answer;
    MainComponent::showConfirmation (
        &component, "Stop", "Stop the download?", " Continue | Stop ",
        [&] (int choice)
        {
            answer = choice;
        },
        "/confirmDestructive");

    EXPECT_FALSE (answer.has_value()) << "answered after the caller returned, like a shown dialog";
    ASSERT_TRUE (pumpUntil ([&]
        {
            return answer.has_value();
        }));
    EXPECT_EQ (*answer, 1);
}

TEST_F (MainComponentTests, APermissionErrorShowsItsWholeTextForAFolderWithColons)
{
    // Past the licence, whose dialog would take the place of this one.
    settings.set ("/eula_version", MainComponent::getEulaHash());
    auto& component = start();
    // The path and the text both contain a colon followed by a space. The error travels as a
    // single string, so splitting it at every colon would cut the path or lose the end of the
    // text.
    const PermissionErrorMessage error { "/Volumes/Disk: 2/Library", "Failed to download *Strings*.\n\n"
                                                                     "Quelm Ardeno can not create files in */Volumes/Disk: 2/Library*." };

    component.actionListenerCallback (error.toMessage());

    auto& dialog = component.getMessageDialog();
    // Waits for the title as well as the open state, since another dialog opened during start-up
    // would satisfy the latter alone.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "File Permission Error";
        }));
    EXPECT_EQ (dialog.getMessage(), error.text);
    EXPECT_EQ (dialog.getButtonTexts(), juce::StringArray ({ "Cancel", "Fix" }));
}

TEST_F (MainComponentTests, AWorksDialogIsNotLeftOpenByAnEndThatCameBeforeItShowed)
{
    // With the licence already accepted, start-up goes on to the login dialog. Waiting for that
    // keeps start-up's own dialogs out of the checks below.
    settings.set ("/eula_version", MainComponent::getEulaHash());
    auto& component = start();
    auto& dialog = component.getMessageDialog();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return component.getLoginDialog().isOpen();
        }));

    // Runs the message loop until everything posted so far has been delivered.
    const auto deliverPosted = []
    {
        // Shared with the posted callback, because a wait that times out returns while the
        // callback may still be queued, and it would then write to a local that is gone. Messages
        // are delivered in order, so once this one has run, those posted before it have too.
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered]
            {
                *delivered = true;
            });
        return pumpUntil ([delivered]
            {
                return *delivered;
            });
    };

    const auto report = [&component] (ProductManager::State state)
    {
        // The state is copied into the returned function, which outlives this call's parameter;
        // the component is only referred to and must outlive the table of works.
        return [&component, state]
        {
            component.taskStateChanged (ProductManager::Task::moveContentFolder, state, 0.0f);
        };
    };

    const auto message = [&component] (const juce::String& text)
    {
        return [&component, text]
        {
            component.actionListenerCallback (text);
        };
    };

    const struct
    {
        const char* title;
        std::function<void()> begin, end;
    } works[] = {
        { "Move Content", report (ProductManager::State::started), report (ProductManager::State::finished) },
        { "Install", message ("install:start:Pelorin 3.2.1"), message ("install:finished") },
        { "File Permissions", message ("fix:start"), message ("fix:finished") },
    };

    for (auto& work : works)
    {
        SCOPED_TRACE (work.title);

        // Work that ends at once: both reports wait in the queue together.
        work.begin();
        work.end();
        ASSERT_TRUE (deliverPosted());
        EXPECT_FALSE (dialog.isOpen()) << dialog.getTitle();

        // Its end hides its own dialog only: an error shown meanwhile stays.
        work.begin();
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (dialog.getTitle(), work.title);
        component.errorOccurred ("It failed.");
        ASSERT_TRUE (deliverPosted());
        work.end();
        ASSERT_TRUE (deliverPosted());
        EXPECT_TRUE (dialog.isOpen() && dialog.getTitle() == "Error" && dialog.getMessage() == "It failed.") << dialog.getTitle();
        // Closes the error dialog, or the next row's first check would find it still open.
        component.hideDialog();
    }
}

TEST_F (MainComponentTests, TheLoggerOutlivesTheMainComponent)
{
    start();
    // Kept for comparison after the close. The later lookup is the one that doesn't create a
    // logger, so a deleted logger can't be hidden by a new one.
    auto* logger = Quelm::Logging::getInstance();

    close();

    // Its members' threads may log while they end: the same logger, with
    // the same file, takes their lines.
    EXPECT_EQ (Quelm::Logging::getInstanceWithoutCreating(), logger);
    // The random identifier makes the line unique, so a match can't come from anything logged
    // earlier.
    const auto line = "a late line " + juce::Uuid().toString();
    Quelm::Logging::logMessage (line, Quelm::LogLevel::info);

    const auto files = applicationDataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false);
    bool written = false;
    for (auto& file : files)
        written = written || file.loadFileAsString().contains (line);
    EXPECT_TRUE (written);
}

TEST_F (MainComponentTests, HelpersOutsideTheWindowDoNothing)
{
    start();
    juce::Component stranger;
    bool called = false;

    MainComponent::showConfirmation (
        &stranger, "t", "x", "A | B", [&] (int)
        {
            called = true;
        },
        "");
    MainComponent::showDialogFor (
        nullptr, "t", "x", "A", [&] (int)
        {
            called = true;
        },
        true);

    // The condition is never true, so this pumps for the whole limit and gives a wrongly posted
    // answer time to arrive.
    pumpUntil ([]
        {
            return false;
        },
        200);
    EXPECT_FALSE (called);
}

TEST_F (MainComponentTests, PagesTakeTheRectangleRightOfTheSidebar)
{
    // Without a window, nothing but the setSize calls below decides the component's size.
    auto& component = start ({}, false);

    struct Case
    {
        int width, height;
        juce::Rectangle<int> expected;
    };

    // The page keeps 28 pixels free above and 14 at the right and bottom: 1200 - 168 - 14 = 1018
    // and 900 - 28 - 14 = 858. At a width of 150 the sidebar takes everything, and at a height of
    // 40 the sum is -2; both sizes stop at 0.
    for (auto c : { Case { 1200, 900, { 168, 28, 1018, 858 } }, Case { 150, 900, { 150, 28, 0, 858 } },
             Case { 1200, 40, { 168, 28, 1018, 0 } } })
    {
        component.setSize (c.width, c.height);

        juce::Component *settingsPage = nullptr, *sidebar = nullptr;
        for (auto* child : component.getChildren())
        {
            if (child->getTitle() == "settings")
                settingsPage = child;
            if (child->getTitle() == "sidebar")
                sidebar = child;
        }

        ASSERT_NE (settingsPage, nullptr);
        ASSERT_NE (sidebar, nullptr);
        EXPECT_EQ (settingsPage->getBounds(), c.expected) << c.width << " x " << c.height;
        EXPECT_EQ (sidebar->getBounds(), juce::Rectangle<int> (0, 0, juce::jmin (c.width, 168), c.height));
    }
}

TEST_F (MainComponentTests, SidebarAndContentAreaInThePalettesColours)
{
    auto& component = start();
    component.setSize (1200, 900);

    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    // Column 84 is the middle of the 168 pixel sidebar, while the next point lies well inside the
    // page area.
    EXPECT_EQ (image.getPixelAt (84, 500).getARGB(), color::background.getARGB());
    EXPECT_EQ (image.getPixelAt (1000, 800).getARGB(), color::contentBackground.getARGB());

    // The glow begins at the sidebar's edge in the content gradient's colour.
    const auto glow = image.getPixelAt (169, 1);
    EXPECT_LT (std::abs ((int) glow.getBlue() - (int) color::contentGradient.getBlue()), 6);
}

TEST_F (MainComponentTests, TheLicenceIsAcceptedByItsHash)
{
    auto& component = start ({}, false);

    EXPECT_FALSE (component.isEulaAccepted());
    component.acceptEula();
    EXPECT_TRUE (component.isEulaAccepted());
    // Parsed from the file on disk, so this also proves that accepting has saved the hash by the
    // time it returns.
    EXPECT_EQ (juce::JSON::parse (settings.getFile())["eula_version"], juce::var (MainComponent::getEulaHash()));

    // A licence text that changed (another hash stored) must be accepted again.
    settings.set ("/eula_version", MainComponent::getEulaHash() + 1);
    EXPECT_FALSE (component.isEulaAccepted());
    // A missing value converts to 0, so a hash of 0 could pass for accepted before anyone had
    // agreed.
    EXPECT_NE (MainComponent::getEulaHash(), 0);
}
} // namespace

TEST_F (MainComponentTests, TheKeyboardFocusIsOutlined)
{
    auto& component = start();

    // The application's look-and-feel, under which its controls take the keyboard focus.
    GUI_LookAndFeel lookAndFeel;
    window->setLookAndFeel (&lookAndFeel);
    // Detaches the look-and-feel however the test ends, including an early return from a failed
    // assertion. Being declared after it, this is destroyed first, so the window never refers to a
    // deleted object.
    const struct Restore
    {
        juce::Component& window;
        ~Restore() { window.setLookAndFeel (nullptr); }
    } restore { *window };

    // The dialog that opens at start-up has to be gone before the focus can be given to the
    // sidebar.
    auto& dialog = component.getMessageDialog();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen();
        }));
    component.hideDialog();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! dialog.isOpen();
        }));

    auto& ring = component.getFocusHighlighter();
    auto& queue = component.getSidebar().getQueueButton();

    // A failed assertion in here returns from the lambda only; the test itself carries on.
    const auto expectRingAround = [&] (juce::Component& focused)
    {
        ASSERT_TRUE (pumpUntil ([&]
            {
                return ring.getOutlinedComponent() == &focused;
            }));
        ASSERT_NE (ring.getParentComponent(), nullptr);
        EXPECT_TRUE (ring.isShowing());
        // The ring is compared in its parent's coordinates and reaches 11 pixels past each side,
        // so a 100 x 30 control gets a ring of 122 x 52.
        EXPECT_EQ (ring.getBounds(), ring.getParentComponent()->getLocalArea (&focused, focused.getLocalBounds()).expanded (11));

        // Three pixels left of the control at half its height, which is inside that margin and so
        // on the ring, not the control.
        const auto at = window->getLocalPoint (&focused, juce::Point<int> (-3, focused.getHeight() / 2));
        const auto pixel = window->createComponentSnapshot ({ at.x, at.y, 1, 1 }).getPixelAt (0, 0);
        EXPECT_TRUE (widget_testing::closeTo (pixel, juce::Colours::cornflowerblue, 40)) << pixel.toDisplayString (true);
    };

    queue.grabKeyboardFocus();
    expectRingAround (queue);

    // Tab takes the focus, and the ring, to the next control.
    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    // Read without pumping, as the key press is handled within the call above.
    auto* next = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE (next, nullptr);
    ASSERT_NE (next, &queue);
    expectRingAround (*next);
}
