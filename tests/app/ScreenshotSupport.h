#pragma once

#include <gtest/gtest.h>

#include "tests/support/TestHelpers.h"
#include "widgets/modal/ModalDialog.h"

#include <cstdio>

namespace screenshot_testing
{

/** Saves pictures of one window, with the popup windows over it, as PNGs in a folder. */
class Tour
{
public:
    Tour (const juce::File& folderToUse, juce::Component& windowToShoot) : folder (folderToUse), window (windowToShoot) { }

    /** tooltip: a tooltip window to lay over the picture too (others are left out). */
    void save (const juce::String& name, juce::TooltipWindow* tooltip = nullptr)
    {
        // Let animations and the modal backdrop settle before the picture.
        testing_support::pumpUntil ([]
            {
                return false;
            },
            400);

        auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);

        // Popup menus are windows of their own: laid over the picture where they stand.
        auto& desktop = juce::Desktop::getInstance();
        juce::Graphics g (image);

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* other = desktop.getComponent (i);

            if (other == nullptr || other == &window || ! other->isShowing()
                || (dynamic_cast<juce::TooltipWindow*> (other) != nullptr && other != tooltip))
                continue;

            const auto at = other->getScreenPosition() - window.getScreenPosition();
            g.drawImageAt (other->createComponentSnapshot (other->getLocalBounds(), true, 1.0f), at.x, at.y);
        }

        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        std::printf ("saved %s\n", file.getFullPathName().toRawUTF8());
    }

private:
    juce::File folder;
    juce::Component& window;
};

inline void clickButton (Quelm::ModalDialog& dialog, const juce::String& caption)
{
    const auto index = dialog.getButtonTexts().indexOf (caption);
    ASSERT_GE (index, 0) << caption;
    dialog.getButton (index).triggerClick();
}

} // namespace screenshot_testing
