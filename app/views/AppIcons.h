#pragma once

#include <juce_graphics/juce_graphics.h>

/** The outlines of the application's own icons, filled by the views in their
    colours. Each is built once, on first use, from SVG path data, and never
    changes afterwards. */
namespace AppIcons
{
const juce::Path& search();
const juce::Path& clear();
const juce::Path& menu();
const juce::Path& download();
const juce::Path& installed();
const juce::Path& iconView();
const juce::Path& listView();

/** The sidebar's queue and settings buttons. */
const juce::Path& queue();
const juce::Path& settings();

/** The sidebar's logo: the maker's symbol and its logotype. */
const juce::Path& logoSymbol();
const juce::Path& logotype();
} // namespace AppIcons
