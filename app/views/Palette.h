#pragma once

#include <juce_graphics/juce_graphics.h>

/** The application's one dark colour scheme. Views take every colour from
    here by name, so that the whole scheme is defined in one place. The values
    never change after start-up and may be read from any thread. */
namespace color
{
extern const juce::Colour background;
extern const juce::Colour contentGradient;
extern const juce::Colour contentBackground;
extern const juce::Colour contentBoxes;
extern const juce::Colour scrollbarThumb;
extern const juce::Colour scrollbarBackground;
extern const juce::Colour sidebarButton;
extern const juce::Colour sidebarText;
extern const juce::Colour updateBadge;
extern const juce::Colour headerText;
extern const juce::Colour expButton;
extern const juce::Colour expButtonText;
extern const juce::Colour pluginFrame;
extern const juce::Colour settingsButton;
extern const juce::Colour settingsButtonText;
extern const juce::Colour settingsBox;
extern const juce::Colour queueBox;
} // namespace color
