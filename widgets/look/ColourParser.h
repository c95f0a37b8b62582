#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <optional>

/** Colours written the way style sheets write them: named colours, "#" hex
    forms, rgb/rgba/hsv/hsb/hsl(a) functions and "--" palette references.
    Failures are logged at error level and give no colour. */
namespace Quelm
{

/** Custom colours by their full names, leading "--" included. */
using ColourPalette = std::map<juce::String, juce::Colour>;

std::optional<juce::Colour> parseColour (const juce::String& text, const ColourPalette* palette = nullptr);

/** Exact, case-sensitive lookup among the style-sheet colour names and
    "transparent"; logs an unknown name, except "inherit". */
std::optional<juce::Colour> findNamedColour (const juce::String& name);

} // namespace Quelm
