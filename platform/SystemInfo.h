#pragma once

#include "platform/OsRelease.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{

/** The running system's version, start time and processor translation. */
class SystemInfo
{
public:
    /** The distribution's version number, VERSION_ID of the os-release file
        (for example "12"); empty when the file names none. */
    static juce::String getOperatingSystemVersion (const juce::File& osReleaseFile = OsRelease::systemFile());

    /** When the machine started, in microseconds since 1970: "btime" of the
        kernel's statistics file, else the clock less sysinfo's uptime. */
    static std::optional<juce::int64> getBootTimeMicroseconds (const juce::File& kernelStatFile = juce::File ("/proc/stat"));

    /** Whether this process runs translated for another processor. A Linux
        build always runs natively. */
    static bool isProcessTranslated() noexcept { return false; }

private:
    SystemInfo() = delete;
};

} // namespace platform
