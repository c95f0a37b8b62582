#pragma once

/** What the manager knows of a product. The values are stored in
    "lastKnownState.json", so they must never be renumbered. */
enum class ProductState : int
{
    unknown = 0, // nothing remembered yet, or a "main" product that does not speak for its family
    notAvailable = 1,
    notInstalled = 2,
    installed = 3,
    updateAvailable = 4,
    incompatible = 5
};
