/*
 * Paints a sidebar button showing the download figures held by a ProgressFormatter. The
 * constructor registers a callback with the formatter; each call copies the progress into the
 * child bar and repaints both, while paintButton reads the texts and the queue size straight from
 * the formatter. The formatter must outlive the button, because the destructor still uses it.
 */
#include "app/views/GUI_QueueButton.h"

#include "app/views/AppIcons.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"
#include "app/views/ProgressFormatter.h"

GUI_QueueButton::GUI_QueueButton (ProgressFormatter& formatterToUse, const juce::String& buttonText)
    : juce::TextButton (buttonText),
      formatter (formatterToUse)
{
    setClickingTogglesState (true);
    // The bar lies over the button and must let the mouse through, or clicks on it would not
    // toggle the button.
    progressBar.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (progressBar);
    progressBar.setBounds (12, 40, 125, 2);

    formatter.callbacks[this] = [this]
    {
        progressBar.progress = formatter.progress;
        progressBar.repaint();
        repaint();
    };
}

GUI_QueueButton::~GUI_QueueButton()
{
    // The callback captured this button, so it has to go before the button does.
    formatter.callbacks.erase (this);
}

void GUI_QueueButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth();

    const auto fill = getToggleState()        ? color::sidebarButton
                      : (highlighted || down) ? color::sidebarButton.withMultipliedAlpha (0.5f)
                                              : color::queueBox;
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 8.0f);

    const auto font = GUI_LookAndFeel::fontFor (*this, 500, 14.0f);
    g.setColour (color::sidebarText);
    g.setFont (font);

    const auto& icon = AppIcons::queue();
    g.fillPath (icon, icon.getTransformToScaleToFit ({ 10.0f, 10.0f, 20.0f, 20.0f }, true));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, 10.0f, w - 40.0f, 20.0f), juce::Justification::centredLeft,
        false);

    const juce::Rectangle<float> amounts (10.0f, 43.0f, w - 20.0f, 20.0f);
    g.drawText (formatter.doneText, amounts, juce::Justification::centredLeft, false);
    g.drawText (formatter.percentText, amounts, juce::Justification::centredRight, false);

    // The count looks cut out of its badge: written in the button's own fill.
    const auto count = juce::String (formatter.queueSize);
    // A count 9 wide gives length 20 and a 16 x 16 circle; one 16 wide gives 26 and a rounded box
    // of 22. Either way the badge ends 12 from the right edge.
    const auto length = juce::jmax (font.getStringWidthFloat (count) + 10.0f, 20.0f);
    const juce::Rectangle<float> badge (w - 8.0f - length, 12.0f, juce::jmax (length - 4.0f, 0.0f), 16.0f);

    if (length > 20.0f)
        g.fillRoundedRectangle (badge, 5.0f);
    else
        g.fillEllipse (badge);

    g.setColour (fill);
    g.drawText (count, badge, juce::Justification::centred, false);
}
