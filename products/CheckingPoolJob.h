#pragma once

#include "products/ProductManager.h"

/** A job of pool A or of the reading pool, whose work settles the products' states. Whatever its
    kind, its end is told to the manager (poolJobEnded()) once it has left the
    pool, so the listeners hear checksFinished() after the last job there,
    also when that one only renames, moves or asks to quit. */
class ProductManager::CheckingPoolJob : public juce::ThreadPoolJob
{
public:
    CheckingPoolJob (const juce::String& name, ProductManager& manager);

    /** Also for a job that the pool dropped before it ran. */
    ~CheckingPoolJob() override;

private:
    ProductManager& poolOwner;

    JUCE_DECLARE_NON_COPYABLE (CheckingPoolJob)
};
