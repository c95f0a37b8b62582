#pragma once

#include <juce_core/juce_core.h>

class ProductManager;

/** Applies one entry of the server's rename list ("old > new"): moves a file,
    or every file below a folder when the old path ends in "/", to its new
    place, and rewrites the moved presets' keys in the family's user lists
    ("likes.csv", "history.csv", "bookmarks.csv").

    Both paths are expanded by the manager, so a path that would leave its
    folder names nothing and nothing is moved. A target that exists already
    wins: the old file is deleted. Running it again finds nothing to do.
*/
void applyRenameEntry (const juce::String& oldPath, const juce::String& newPath, const ProductManager& manager);
