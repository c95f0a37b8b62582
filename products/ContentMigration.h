#pragma once

#include <juce_core/juce_core.h>

#include <map>

class ProductManager;

/** Applies one entry of the server's rename list ("old > new"): moves a file,
    or every file below a folder when the old path ends in "/", to its new
    place, and rewrites the moved presets' keys in the family's user lists
    ("likes.csv", "history.csv", "bookmarks.csv").

    Both paths are expanded by the manager, so a path that would leave its
    folder names nothing and nothing is moved. A target that exists already
    wins when it is the user's own file of one name: the old file is
    deleted; anything else there is named with its owner and both stay. Running it again finds nothing to do.

    An entry is refused, and the refusal logged, when its new path starts
    with another placeholder, lies inside, around or onto its source, or
    would carry content across a folder link that the user placed in the
    library (out of the folder on another drive, or into it). The user's
    links are never moved, removed or replaced; nor is any other entry that
    has a target's name.
*/
void applyRenameEntry (const juce::String& oldPath, const juce::String& newPath, const ProductManager& manager);

//==============================================================================
// The flagship's older preset layouts, converted once each by the product
// manager's migrations (see ProductManagerMigration.cpp).

/** FX module codes at the start of old FX preset names ("CH ", a blank
    included) and the module folders their presets belong in ("chorus"). */
const std::map<juce::String, juce::String>& getFxModuleCodes();

/** Extensions (".chorus") of old module presets; the module folder is the
    extension without its dot. */
const juce::StringArray& getFxModuleExtensions();

/** Moves the old FX presets directly in the folder into one module folder
    each (prefix + module name) with the extension ".plrfxp": ".plfx" and
    ".insert" presets by the code their name starts with, which the new name
    drops; module presets by their extension, "Default" becoming "0Default"
    so that it sorts first. Other files stay. False when the folder is
    there but was left alone: others could have put or swapped what it holds. */
bool convertFxPresetFolder (const std::map<juce::String, juce::String>& codes, const juce::StringArray& extensions,
    const juce::File& folder, const juce::String& prefix);

/** Moves the trance-gate presets (".pltp") directly in the folder into the
    module folder prefix + "trancegate" with the extension ".plrfxp"; false
    as convertFxPresetFolder. */
bool convertTranceGateFolder (const juce::File& folder, const juce::String& prefix);

/** Copies the files of each subfolder with a 32-character name up into the
    folder, where the copy there is older or missing. The subfolders stay.
    False when the folder is there but was left alone: others could have put
    or swapped what it holds. */
bool mergeHashedSubfolders (const juce::File& folder);

/** Points the bookmark list's factory presets ("Head/Factory Presets/Name")
    at their current paths in the factory preset table. */
void updateFactoryPresetBookmarks (const juce::File& file);

/** The same for the likes list, whose lines start with "Factory Presets/". */
void updateFactoryPresetLikes (const juce::File& file);
