#include "products/DeleteFilesJob.h"

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager* managerToUse, const juce::StringArray& pathsToDelete)
    : CheckingPoolJob ("DeleteFilesJob", *managerToUse),
      manager (managerToUse),
      paths (pathsToDelete)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteFilesJob::runJob()
{
    for (auto& path : paths)
    {
        const auto expanded = manager->expandPath (path);

        if (! juce::File::isAbsolutePath (expanded))
            continue;

        const juce::File file (expanded);

        if (file.existsAsFile())
            file.deleteFile();
    }

    return jobHasFinished;
}
