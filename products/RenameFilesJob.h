#pragma once

#include "products/CheckingPoolJob.h"

#include <utility>
#include <vector>

/** Applies the server's rename list on pool A.

    It is queued behind the delete list of the same product list (and the
    flagship's clean-up), whose jobs run one at a time on that pool, so each
    list meets the files the one before it left, whatever the timing. Stops
    between entries when the pool is cleared; the next product list brings
    the entries again.
*/
class ProductManager::RenameFilesJob : public CheckingPoolJob
{
public:
    RenameFilesJob (ProductManager& manager, std::vector<std::pair<juce::String, juce::String>> renames);

    JobStatus runJob() override;

private:
    const ProductManager& manager;
    const std::vector<std::pair<juce::String, juce::String>> renames; // (old, new)

    JUCE_DECLARE_NON_COPYABLE (RenameFilesJob)
};
