#pragma once

#include "support/LoggingWindow.h"

namespace Quelm
{

/** The program's log window, set up on its first call to match the component:
    its scale, the regular font of its look-and-feel at 17.6 (0.8 of the
    22-pixel rows) and a kit look-and-feel of its own. Later calls return the
    same window. It is not shown here. */
LoggingWindow* getLogWindow (juce::Component& component);

} // namespace Quelm
