#include "products/UpdateFileListJob.h"

#include "platform/UntrustedText.h"
#include "support/Logging.h"

ProductManager::UpdateFileListJob::UpdateFileListJob (ProductManager& managerToUse, int id,
    const juce::String& cacheFilePath)
    : CheckingPoolJob ("UpdateFileListJob", managerToUse),
      manager (managerToUse),
      productId (id),
      path (cacheFilePath)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::runJob()
{
    if (! manager.hasProduct (productId))
        return jobHasFinished;

    // A missing file reads as empty text, which the parser ignores.
    if (const auto text = Quelm::UntrustedText::readFile (juce::File (path)))
        manager.parseFileList (productId, *text);
    else
        Quelm::Logging::logMessage ("Refused the cached file list " + path + ": it is not UTF-8 text", Quelm::LogLevel::error);

    return jobHasFinished;
}
