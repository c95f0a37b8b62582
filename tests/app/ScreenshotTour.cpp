#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/views/GUI_ExpHeader.h"
#include "app/views/GUI_ProductCard.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/ViewTestSupport.h"
#include "widgets/controls/AutoFadeScrollBar.h"
#include "widgets/controls/BufferRenderer.h"
#include "widgets/controls/ComponentViewer.h"
#include "widgets/controls/ViewportEx.h"

// The application's window on the demo servers, taken through each screen a
// user meets first; each is saved as a PNG. Run by scripts/screenshots.sh,
// which names the folder in SCREENSHOT_FOLDER; an ordinary test run skips it.

namespace
{
using namespace testing_support;
using namespace screenshot_testing;

TEST (ScreenshotTour, DISABLED_SavesEveryScreen)
{
    const auto folder = screenshotFolder();
    ASSERT_NE (folder, juce::File()) << "SCREENSHOT_FOLDER names no folder";

    DemoApplication app;
    ASSERT_TRUE (app.isReady());
    auto& server = app.server;
    auto& root = app.root;

    // The start screen stays up a moment while the update check waits, and
    // the loading screen while the product list does.
    server.addFault ("/update/", juce::JSON::parse (R"({ "delay": 2, "times": 1 })"));
    server.addFault ("/products/owned/", juce::JSON::parse (R"({ "delay": 2, "times": 1 })"));

    auto* main = &app.open();
    auto& window = app.window;
    Tour tour (folder, *window);
    auto& dialog = main->getMessageDialog();
    auto& login = main->getLoginDialog();

    tour.save ("1-start");

    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "EULA";
        }));
    tour.save ("2-licence");

    main->getEulaToggle().setToggleState (true, juce::sendNotification);
    clickButton (dialog, "Proceed");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return login.isOpen();
        }));
    login.emailEditor.editor.setText (DemoApplication::user, true);
    tour.save ("3-sign-in");

    login.passwordEditor.editor.setText ("not the password", true);
    login.submitButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return login.isEnabled() && login.errorBox.isVisible();
        }));
    tour.save ("4-sign-in-error");

    login.passwordEditor.editor.setText (app.password, true);
    login.submitButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! login.isOpen() && main->getLoadingScreen().isVisible();
        }));
    tour.save ("5-loading-screen");

    auto& products = main->getProductManager();
    ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto id : products.getProductIds())
                if (products.getProduct (id).state.load() == ProductState::unknown)
                    return false;
            return ! products.getFamilies().isEmpty() && ! main->getLoadingScreen().isVisible();
        },
        30000));
    tour.save ("5-main-window");

    main->errorOccurred ("Failed to download \"Pelorin Glass Horizons\".");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "Error";
        }));
    tour.save ("6-error-dialog");
    clickButton (dialog, "OK");

    // A family's page, shown through its sidebar button once its icons are in.
    const auto showFamily = [&] (const juce::String& name) -> GUI_ContentArea&
    {
        const auto& buttons = main->getSidebar().getFamilyButtons();
        int index = 0;
        while (index < buttons.size() - 1 && buttons[index]->getButtonText() != name)
            ++index;

        buttons[index]->triggerClick();
        auto& page = *main->getFamilyPages()[index];
        // The click arrives as a message: the picture waits for the page itself.
        EXPECT_TRUE (pumpUntil ([&]
            {
                if (! page.isShowing() || page.getGrid().getNumItems() == 0)
                    return false;

                for (int i = 0; i < page.getGrid().getNumItems(); ++i)
                    if (auto* card = dynamic_cast<GUI_ProductCard*> (page.getGrid().getComponentForItem (i)))
                        if (! page.getIconLoader().getIcon (card->getProductId()).loaded)
                            return false;
                return true;
            }))
            << name;
        return page;
    };
    const auto cardOf = [&] (GUI_ContentArea& page, int id) -> GUI_ProductCard*
    {
        for (int i = 0; i < page.getGrid().getNumItems(); ++i)
            if (auto* card = dynamic_cast<GUI_ProductCard*> (page.getGrid().getComponentForItem (i)))
                if (card->getProductId() == id)
                    return card;
        return nullptr;
    };
    const auto idle = [&] (int id)
    {
        return products.getProduct (id).isIdle() && ! products.hasDownloadsQueued();
    };

    // Pelorin's cards in every state: Skins installed, Factory Library with
    // an update waiting, Glass Horizons downloading, the plug-in not installed.
    products.setAutoUpdate (false);
    products.download (1103, false);
    products.download (1101, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return idle (1103) && idle (1101) && products.getProduct (1101).state.load() == ProductState::installed;
        },
        60000));

    // A preset of the library lost on disk: a deep check finds it wanting and offers the repair.
    const auto presets = root.get().findChildFiles (juce::File::findFiles, true, "*.fxp");
    const auto lost = std::find_if (presets.begin(), presets.end(), [] (const juce::File& file)
        {
            return file.getFullPathName().contains ("Factory");
        });
    ASSERT_NE (lost, presets.end());
    lost->deleteFile();
    products.verifyProduct (1101, true, true);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return idle (1101) && products.getProduct (1101).state.load() == ProductState::updateAvailable;
        },
        30000));

    server.addFault ("/files/", juce::JSON::parse (R"({ "trickle": 8, "rate": 100 })"));
    products.download (1102, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return products.getProduct (1102).progress.filesComplete.load() > 0.05;
        },
        30000));
    auto& pelorin = showFamily ("Pelorin");
    tour.save ("7-family-page");

    // The search in the expansions header.
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (pelorin.getGrid().getComponentForItem (1)))
    {
        header->searchBox.editor.setText ("glass", true);
        pumpUntil ([]
            {
                return false;
            },
            100);
        tour.save ("8-expansions-search");

        // The keyboard on the search field: a text field shows its own focused
        // outline; Tab then takes the ring to the field's next control.
        header->searchBox.editor.grabKeyboardFocus();
        tour.save ("8a-focus-search-field");
        window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        tour.save ("8b-focus-after-search-field");
        header->searchBox.editor.giveAwayKeyboardFocus();
        header->searchBox.editor.setText ({}, true);
        pumpUntil ([]
            {
                return false;
            },
            100);
    }

    // The ring around a card that has the keyboard focus.
    if (auto* card = cardOf (pelorin, 1101))
    {
        card->grabKeyboardFocus();
        tour.save ("8c-focus-card");
        card->giveAwayKeyboardFocus();
    }

    // A card's menu, at the mouse.
    if (auto* card = cardOf (pelorin, 1103))
    {
        card->showContextMenu (nullptr);
        ASSERT_TRUE (pumpUntil ([]
            {
                return ! view_testing::openMenuItems().empty();
            }));
        tour.save ("9-card-menu");
        ASSERT_TRUE (view_testing::closeMenus());
    }

    // The confirmation dialogs: uninstall, and stopping a download.
    main->getSidebar().getQueueButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return main->getQueuePage()->isShowing() && cardOf (*main->getQueuePage(), 1102) != nullptr;
        }));
    tour.save ("10-queue-busy");

    if (auto* card = cardOf (*main->getQueuePage(), 1102))
    {
        card->triggerClick();
        ASSERT_TRUE (pumpUntil ([&]
            {
                return dialog.isOpen() && dialog.getTitle() == "Cancel";
            }));
        tour.save ("11-cancel-dialog");
        clickButton (dialog, "Stop");
    }

    ASSERT_TRUE (pumpUntil ([&]
        {
            return idle (1102) && ! dialog.isOpen() && main->getQueuePage()->getNumItems() == 1;
        },
        30000));
    tour.save ("12-queue-empty");

    if (auto* card = cardOf (showFamily ("Pelorin"), 1103))
    {
        card->showContextMenu (nullptr);
        ASSERT_TRUE (view_testing::chooseMenuItem ("Uninstall"));
    }
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "Uninstall";
        }));
    tour.save ("13-uninstall-dialog");
    clickButton (dialog, "Keep");

    for (auto name : { "Brenmar", "Orvant" })
    {
        showFamily (name);
        tour.save ("14-family-page-" + juce::String (name).toLowerCase());
    }

    window = nullptr;
}
// The kit's widgets that no screen of the application shows, in a test window.
TEST (ScreenshotTour, DISABLED_SavesKitWidgets)
{
    const auto folder = screenshotFolder();
    ASSERT_NE (folder, juce::File()) << "SCREENSHOT_FOLDER names no folder";

    widget_testing::DesktopWindow window (1100, 640);
    Tour tour (folder, window);

    // A long grid in the kit's viewport, just scrolled by the wheel: its bar shows over the cells.
    Quelm::ViewportEx viewport ("grid");
    juce::Component grid;
    juce::OwnedArray<juce::TextButton> cells;
    for (int i = 0; i < 200; ++i)
    {
        auto* cell = cells.add (new juce::TextButton ("Item " + juce::String (i + 1)));
        grid.addAndMakeVisible (cell);
        cell->setBounds (8 + (i % 4) * 100, 8 + (i / 4) * 44, 92, 36);
    }
    grid.setSize (408, 8 + 50 * 44);
    viewport.setScrollBarsOverContent (true);
    viewport.setScrollBarThickness (14);
    viewport.setViewedComponent (&grid, false);
    viewport.setBounds (20, 20, 420, 300);
    window.addAndMakeVisible (viewport);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.6f;
    window.moveMouse (viewport, { 200, 150 });
    window.peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 220.0f, 170.0f },
        juce::Time::currentTimeMillis(), wheel);
    // Over the bar it stays up while the picture is taken.
    if (auto* bar = viewport.getOverlayScrollBar (true))
        window.moveMouse (*bar, bar->getLocalBounds().getCentre());
    tour.save ("k1-viewport-scroll-bar");

    // Two seconds of a stereo chord with a decay, played to 40 %, with two markers.
    Quelm::BufferRenderer waveform;
    window.addAndMakeVisible (waveform);
    waveform.setBounds (20, 340, 640, 200);
    juce::AudioBuffer<float> audio (2, 88200);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto t = static_cast<float> (i) / 44100.0f;
            const auto envelope = std::exp (-2.5f * std::fmod (t, 1.0f));
            audio.setSample (ch, i, envelope * 0.3f * (std::sin (2.0f * juce::MathConstants<float>::pi * (220.0f + 55.0f * (float) ch) * t) + std::sin (2.0f * juce::MathConstants<float>::pi * 330.0f * t) + 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 3.1f * t)));
        }
    waveform.setBuffer (audio);
    waveform.setPlayPosition (35280);
    waveform.setMarkers ({ 44100, 66150 });
    tour.save ("k2-waveform");

    // The component inspector over the window, the pointer on a cell.
    testing_support::TempFolder settingsFolder;
    juce::PropertiesFile settings (settingsFolder.get().getChildFile ("inspector.xml"), {});
    auto* inspector = new Quelm::ComponentViewer (&window, &settings, true);
    inspector->setBounds (window.getScreenX() + 470, window.getScreenY() + 20, 600, 600);
    window.moveMouse (*cells[5], { 30, 12 });
    testing_support::pumpUntil ([&]
        {
            return inspector->getContent()->getNumRows() > 0;
        });
    tour.save ("k3-component-inspector");
    delete inspector;

    window.removeChildComponent (&viewport);
    window.removeChildComponent (&waveform);
    viewport.setViewedComponent (nullptr, false);
}
} // namespace
