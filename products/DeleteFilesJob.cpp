#include "products/DeleteFilesJob.h"

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager* managerToUse, const juce::StringArray& pathsToDelete)
    : juce::ThreadPoolJob ("DeleteFilesJob"),
      manager (managerToUse),
      paths (pathsToDelete)
{
}

ProductManager::DeleteFilesJob::~DeleteFilesJob()
{
    manager->poolJobEnded();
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
