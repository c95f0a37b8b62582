#pragma once

#include <juce_core/juce_core.h>

namespace Quelm
{

/** The bundle identifiers of the audio and video applications that host
    plug-ins, sorted by byte value. */
const juce::StringArray& getHostApplicationIds();

/** True when one of those applications runs on this machine. */
bool isHostApplicationRunning();

/** True when one of the named programs is one of those applications; names
    are compared case-sensitively. */
bool isHostApplicationAmong (const juce::StringArray& programNames);

} // namespace Quelm
