#include "app/views/GUI_Avatar.h"

#include "app/views/Palette.h"
#include "platform/ImageFormats.h"
#include "support/AppGlobals.h"

GUI_Avatar::GUI_Avatar() : juce::Button ({})
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void GUI_Avatar::loadAvatar()
{
    picture = platform::ImageFormats::loadFrom (applicationDataFolder().getChildFile ("avatar.png"));
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    juce::Path circle;
    circle.addEllipse (area);

    if (picture.isValid())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (circle);
        g.drawImage (picture, area, juce::RectanglePlacement::fillDestination);
    }
    else
    {
        g.setColour (color::sidebarButton);
        g.fillPath (circle);
    }

    g.setColour (color::headerText.withAlpha (highlighted ? 1.0f : 0.5f));
    g.strokePath (circle, juce::PathStrokeType (2.0f));
}
