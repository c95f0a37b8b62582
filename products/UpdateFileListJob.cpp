#include "products/UpdateFileListJob.h"

ProductManager::UpdateFileListJob::UpdateFileListJob (ProductManager& managerToUse, int id,
    const juce::String& cacheFilePath)
    : juce::ThreadPoolJob ("UpdateFileListJob"),
      manager (managerToUse),
      productId (id),
      path (cacheFilePath)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::runJob()
{
    // A missing file reads as empty text, which the parser ignores.
    if (manager.hasProduct (productId))
        manager.parseFileList (productId, juce::File (path).loadFileAsString());

    return jobHasFinished;
}
