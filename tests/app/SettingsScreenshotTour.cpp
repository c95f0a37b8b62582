#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "app/views/GUI_SettingsFamilies.h"
#include "platform/Locations.h"
#include "support/AppGlobals.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/ViewTestSupport.h"
#include "tests/support/ScopedTmpfsMount.h"

// The settings page, the account menu and their dialogs, saved as PNGs by
// scripts/screenshots.sh; an ordinary test run skips it.

namespace
{
using namespace testing_support;
using namespace screenshot_testing;

TEST (ScreenshotTour, DISABLED_SavesTheSettingsScreens)
{
    const auto folder = screenshotFolder();
    ASSERT_NE (folder, juce::File()) << "SCREENSHOT_FOLDER names no folder";

    DemoApplication app;
    ASSERT_TRUE (app.isReady());

    // The licence was accepted on an earlier run.
    {
        Quelm::JsonFile settings (applicationDataFolder().getChildFile ("settings.json"));
        settings.set ("/eula_version", MainComponent::getEulaHash());
        ASSERT_TRUE (applicationDataFolder().createDirectory() && settings.save());
    }

    auto* main = &app.open();
    auto& window = app.window;
    Tour tour (folder, *window);
    auto& dialog = main->getMessageDialog();
    auto& login = main->getLoginDialog();

    ASSERT_TRUE (pumpUntil ([&]
        {
            return login.isOpen();
        }));
    login.emailEditor.editor.setText (DemoApplication::user, true);
    login.passwordEditor.editor.setText (app.password, true);
    login.submitButton.triggerClick();

    auto& products = main->getProductManager();
    ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto id : products.getProductIds())
                if (products.getProduct (id).state.load() == ProductState::unknown)
                    return false;
            return ! products.getFamilies().isEmpty() && ! dialog.isOpen() && main->getAvatar().getPicture().isValid();
        },
        60000));

    // Brenmar's content on a second drive, where the machine lets a test mount one.
    ScopedTmpfsMount volume (platform::Locations::system ("/Volumes/Sample Drive"), "size=2g");
    // A triggered click arrives as a message; the rows are built once the page shows.
    main->getSidebar().getSettingsButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return main->isSettingsVisible();
        }));
    auto* families = main->getSettingsFrame().findSection<GUI_SettingsFamilies>();
    ASSERT_NE (families, nullptr);

    if (volume.isMounted())
    {
        // What the folder chooser gives when the user makes a new folder on the drive.
        const auto destination = platform::Locations::system ("/Volumes/Sample Drive/Brenmar library");
        ASSERT_TRUE (destination.createDirectory());

        for (auto* row : families->getFamilyRows())
            if (row->family == "Brenmar")
                row->applyFolder (true, destination);

        // The new folder's products are checked and what they need installed, under dialogs of their own.
        ASSERT_TRUE (pumpUntil ([&]
            {
                if (families->getDriveRows().size() != 2 || dialog.isOpen() || main->isBusy() || products.isCheckingProducts())
                    return false;

                for (auto id : products.getProductIds())
                    if (! products.getProduct (id).isIdle())
                        return false;

                return true;
            },
            120000))
            << families->getDriveRows().size() << " drives; " << (dialog.isOpen() ? dialog.getTitle() + ": " + dialog.getMessage() : "no dialog");
    }
    else
    {
        std::printf ("one drive only: %s\n", volume.getError().toRawUTF8());
    }

    tour.save ("20-settings-page");
    main->getSettingsFrame().getGrid().setVerticalPosition (1.0);
    tour.save ("21-settings-page-end");

    // The first bar's tooltip, where the mouse would show it.
    if (auto* drive = families->getDriveRows().getFirst())
    {
        juce::TooltipWindow tooltip (nullptr, 0);
        tooltip.setLookAndFeel (&app.lookAndFeel);
        const auto showing = [&tooltip]
        {
            return tooltip.isShowing();
        };

        // The pointer on the bar, as when the user shows the tip: elsewhere,
        // the tooltip's timer hides it for want of a component that has one.
        const auto onBar = drive->diskSpace.getScreenBounds().getCentre();
        juce::Desktop::setMousePosition (onBar);
        ASSERT_TRUE (pumpUntil ([onBar]
            {
                return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == onBar;
            }));

        // Its timer may still hide the tip while the picture settles: shown again until pictured.
        bool saved = false;
        for (int tries = 0; tries < 5 && ! saved; ++tries)
        {
            tooltip.displayTip (onBar, drive->diskSpace.getTooltip());
            ASSERT_TRUE (pumpUntil (showing));
            saved = tour.saveWhile ("22-disk-space-tooltip", showing, &tooltip);
            if (! saved)
                std::printf ("22-disk-space-tooltip: the tip was hidden before its picture was taken; shown again\n");
        }
        ASSERT_TRUE (saved) << "the tip never stayed on screen for its picture";
        tooltip.hideTip();
        tooltip.setLookAndFeel (nullptr);
    }
    main->getSettingsFrame().getGrid().setVerticalPosition (0.0);

    // The settings menu, then with Shift held and its tools open. The window
    // goes to the screen's right edge, as a maximised one would be, so that
    // the menus open leftwards over it and show whole in its picture.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    window->setTopLeftPosition (screen.getRight() - window->getWidth(), window->getY());
    // A menu shows a moment after it is asked for: each picture waits until its items are on screen.
    const auto settingsTourMenuShows = [] (const juce::String& item)
    {
        return pumpUntil ([&item]
            {
                return view_testing::openMenuTexts().contains (item);
            });
    };

    // A menu may close again while its picture settles: it is opened again
    // until its picture shows it, a few times at most.
    const auto settingsTourPictureMenu = [&] (const juce::String& name, const std::function<bool()>& open, const juce::String& item)
    {
        for (int tries = 0; tries < 5; ++tries)
        {
            if (! view_testing::waitUntilMenusGone() || ! open() || ! settingsTourMenuShows (item))
                return false;

            if (tour.saveWhile (name, [&item]
                    {
                        return view_testing::openMenuTexts().contains (item);
                    }))
                return view_testing::closeMenus();

            std::printf ("%s: the menu closed before its picture was taken; shown again\n", name.toRawUTF8());
        }

        ADD_FAILURE() << name << ": the menu never stayed on screen for its picture";
        return false;
    };

    ASSERT_TRUE (settingsTourPictureMenu (
        "23-settings-menu", [&]
        {
            main->showSettingsMenu();
            return true;
        },
        "Check for updates"));

    ASSERT_TRUE (settingsTourPictureMenu (
        "24-settings-menu-tools", [&]
        {
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
            main->showSettingsMenu();
            juce::ModifierKeys::currentModifiers = {};
            return settingsTourMenuShows ("Tools") && view_testing::chooseMenuItem ("Tools");
        },
        "Reset AU Cache"));

    main->showLicensingInformation();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "Licensing Information";
        }));
    tour.save ("25-licensing-information");
    clickButton (dialog, "OK");

    main->actionListenerCallback ("permission_error:" + app.root.get().getChildFile ("Users/Shared/Quelm").getFullPathName()
                                  + ":The folder is not writable.");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "File Permission Error";
        }));
    tour.save ("26-permission-repair");
    clickButton (dialog, "Cancel");

    window = nullptr;
}
} // namespace
