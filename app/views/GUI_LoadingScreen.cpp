/*
 * Shows a spinner under one centred line of text and measures the time from construction until it
 * is hidden. The text follows noProducts, a plain public field, so a change of it shows only at
 * the next repaint.
 */
#include "app/views/GUI_LoadingScreen.h"

#include "app/views/Palette.h"
#include "support/Logging.h"
#include "widgets/look/LookAndFeel.h"

GUI_LoadingScreen::GUI_LoadingScreen()
{
    spinner.thickness = 4.0f;
    spinner.setColour (Quelm::Spinner::foregroundColourId, color::headerText);
    addAndMakeVisible (spinner);

    startTime = juce::Time::getMillisecondCounterHiRes();
}

void GUI_LoadingScreen::visibilityChanged()
{
    // Showing the screen logs nothing; hiding it logs the milliseconds since the constructor ran.
    if (! isVisible())
        Quelm::Logging::logMessage (juce::String::formatted ("Start up time: %.1fms",
                                        juce::Time::getMillisecondCounterHiRes() - startTime),
            Quelm::LogLevel::info);
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    if (auto* kitLook = dynamic_cast<Quelm::LookAndFeel*> (&getLookAndFeel()))
        g.setFont (kitLook->getFontForWeight (500, 14.0f));

    g.setColour (color::headerText);
    g.drawText (noProducts ? "There are no products in your account." : "Updating product catalog...",
        getLocalBounds(), juce::Justification::centred, true);
}

void GUI_LoadingScreen::resized()
{
    const auto bounds = getLocalBounds();
    // In an 800 x 600 area the bar starts at x 275, y 316; the extra 20 pixels keep it below the
    // text.
    spinner.setBounds (bounds.getX() + (bounds.getWidth() - 250) / 2, bounds.getY() + (bounds.getHeight() - 8) / 2 + 20,
        250, 8);
}
