#pragma once

#include <juce_core/juce_core.h>

/** The flagship's factory presets as they lay in its old layout, one
    category folder each: "Category Folder/XX Preset Name", XX the preset's
    current two-letter category code, in blocks by folder in alphabetical
    order. Six single-layer presets end in "*": they take " SL" on their way
    into "Factory Presets", where a preset of another folder has their name. */
extern const juce::StringArray factoryPresetMoveTable;

/** factoryPresetMoveTable and, before the first preset of their folder, the
    six single-layer presets under the names they take ("... SL"). */
extern const juce::StringArray factoryPresetTable;
