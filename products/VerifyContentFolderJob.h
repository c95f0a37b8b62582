#pragma once

#include "products/CheckingPoolJob.h"
#include "support/ElevatedOperations.h"

/** Creates, with administrator rights, the content folders that
    ProductManager::verifyContentFolders() found missing, then tells the
    application whether every folder is usable now ("verifycontent:ok" or
    "verifycontent:fail: " + the first folder that is not). */
class ProductManager::VerifyContentFolderJob : public CheckingPoolJob
{
public:
    /** folders: the placeholder map as it was when the check ran. */
    VerifyContentFolderJob (ProductManager& manager, ElevatedOperations batch,
        std::unordered_map<juce::String, juce::String> folders);

    JobStatus runJob() override;

private:
    ProductManager& manager;
    const ElevatedOperations batch;
    const std::unordered_map<juce::String, juce::String> folders;

    JUCE_DECLARE_NON_COPYABLE (VerifyContentFolderJob)
};
