/*
 * Defines the colours that the header declares extern; without that include these const objects
 * would be local to this file.
 */
#include "app/views/Palette.h"

namespace color
{
const juce::Colour background { 0xff13161b };
const juce::Colour contentGradient { 0xff143646 };
const juce::Colour contentBackground { 0xff191f26 };
const juce::Colour contentBoxes { 0xff000000 };
const juce::Colour scrollbarThumb { 0xff94aac2 };
const juce::Colour scrollbarBackground { 0x66000000 };
const juce::Colour sidebarButton { 0xff252f3a };
const juce::Colour sidebarText { 0xff94aac2 };
const juce::Colour updateBadge { 0xfffaa020 };
const juce::Colour headerText { 0xff94aac2 };
// The leading 0x26 is the alpha, 38 of 255 or about 15 percent, so this black merely darkens what
// lies beneath.
const juce::Colour expButton { 0x26000000 };
const juce::Colour expButtonText { 0xff94aac2 };
const juce::Colour pluginFrame { 0x26000000 };
const juce::Colour settingsButton { 0xff9ba2b2 };
const juce::Colour settingsButtonText { 0xff242a3a };
const juce::Colour settingsBox { 0x26000000 };
const juce::Colour queueBox { 0xff0e1014 };
} // namespace color
