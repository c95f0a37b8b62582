#pragma once

#include "products/CheckingPoolJob.h"

/** Deletes the files of the server's delete list on pool A.

    Each path goes through the manager's expansion, so only files inside the
    folder of their placeholder are ever deleted; folders are left alone, and
    failures are ignored.
*/
class ProductManager::DeleteFilesJob : public CheckingPoolJob
{
public:
    DeleteFilesJob (ProductManager* manager, const juce::StringArray& paths);

    JobStatus runJob() override;

private:
    ProductManager* manager;
    juce::StringArray paths;

    JUCE_DECLARE_NON_COPYABLE (DeleteFilesJob)
};
