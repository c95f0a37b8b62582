#pragma once

#include "platform/OsRelease.h"

#include <juce_core/juce_core.h>

namespace platform
{

/** What Linux tells about the machine, for the support-information header. */
class MachineInfo
{
public:
    /** The distribution and its version, e.g. "Debian GNU/Linux 12 (bookworm)",
        from PRETTY_NAME (or NAME and VERSION) of the os-release file;
        JUCE's operating-system name when that file says nothing. */
    static juce::String getOperatingSystemName (const juce::File& osReleaseFile = OsRelease::systemFile());

    /** The board's maker and model from the firmware tables ("" when hidden,
        as in most containers). */
    static juce::String getDeviceManufacturer();
    static juce::String getDeviceDescription();

private:
    MachineInfo() = delete;
};

} // namespace platform
