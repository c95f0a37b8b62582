#pragma once

#include "products/CheckingPoolJob.h"

/** Brings the flagship's presets, previews and skins into their current
    layout on pool A: factory presets of the old category folders into one
    "Factory Presets" folder, volume suffixes out of folder names, old
    category codes and expansion prefixes out of preset names, previews that
    the "NKS" tree holds as well and the retired skin archives deleted.

    Queued each time a product list registers the flagship's library folder;
    every step leaves content that is already in the current layout alone.
    A rename never replaces another entry: where the new name is taken, both
    stay (a factory preset whose copy in "Factory Presets" has the same bytes
    is only deleted) and the clash is logged. Each folder is opened once and
    worked in by its handle; only the user's own entries in the user's own
    folders are moved, renamed, deleted or taken as a kept preview, and
    nothing goes into another user's folder. It changes nothing of the
    manager's and reports nothing else.
*/
class ProductManager::CleanupPelorinContentJob : public CheckingPoolJob
{
public:
    /** presetFolder: the flagship's content folder followed by "/Presets/". */
    CleanupPelorinContentJob (ProductManager& manager, const juce::String& presetFolder);

    JobStatus runJob() override;

private:
    const juce::String presetFolder;

    JUCE_DECLARE_NON_COPYABLE (CleanupPelorinContentJob)
};

/** The reverse of the job's first step: the factory presets and their NKS
    previews go back to their category folders (a copy that is already there
    with the same bytes wins), then the job's name, volume and skin steps
    run. The application itself never calls it. */
void restorePelorinPresetCategories (const juce::String& presetFolder);

/** Two plain files of the user's, in folders of the user's, of the same
    size with the same bytes. A pipe or a device is none, and neither is a
    link planted in a folder that others can write. */
bool isSameFileContent (const juce::File& a, const juce::File& b);
