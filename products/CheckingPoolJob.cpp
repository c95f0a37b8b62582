#include "products/CheckingPoolJob.h"

ProductManager::CheckingPoolJob::CheckingPoolJob (const juce::String& name, ProductManager& manager)
    : juce::ThreadPoolJob (name),
      poolOwner (manager)
{
}

ProductManager::CheckingPoolJob::~CheckingPoolJob()
{
    // After the job's own destructor: the listeners hear the end last.
    poolOwner.poolJobEnded();
}
