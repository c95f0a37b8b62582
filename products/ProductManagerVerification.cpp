#include "products/ProductManager.h"

// Placeholder for verification: nothing is verified yet.

void ProductManager::verifyProduct (int, bool, bool)
{
}
