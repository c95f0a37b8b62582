/*
 * Multiplies waits by one process-wide atomic factor; a factor of 1 and waits of zero or less
 * leave the number untouched.
 */
#include "support/WaitScale.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Quelm
{

namespace
{
    std::atomic<double> factor { 1.0 };
} // namespace

int WaitScale::scaled (int milliseconds)
{
    const auto current = factor.load();
    // With factor 0.01, 20 ms rounds to 0 and is raised to 1, so a real wait never turns into
    // none.
    return current == 1.0 || milliseconds <= 0 ? milliseconds : std::max (1, (int) std::lround (milliseconds * current));
}

void WaitScale::setForTests (double newFactor)
{
    factor = newFactor;
}

} // namespace Quelm
