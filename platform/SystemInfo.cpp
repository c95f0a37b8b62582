/*
 * Reads the system's version and start time from text files, keeping no state between calls; only
 * the start time has a fallback.
 */
#include "platform/SystemInfo.h"

#include <sys/sysinfo.h>

#include <chrono>

namespace platform
{

juce::String SystemInfo::getOperatingSystemVersion (const juce::File& osReleaseFile)
{
    return OsRelease::read (osReleaseFile)["VERSION_ID"];
}

std::optional<juce::int64> SystemInfo::getBootTimeMicroseconds (const juce::File& kernelStatFile)
{
    juce::StringArray lines;
    kernelStatFile.readLines (lines);

    for (const auto& line : lines)
    {
        if (line.startsWith ("btime "))
        {
            const auto seconds = line.fromFirstOccurrenceOf (" ", false, false).trim();
            // The empty check matters because containsOnly accepts an empty string; a malformed
            // value leads on to sysinfo.
            if (seconds.containsOnly ("0123456789") && seconds.isNotEmpty())
                return seconds.getLargeIntValue() * 1000000;
        }
    }

    struct sysinfo info
    {
    };
    if (::sysinfo (&info) != 0)
        return std::nullopt;

    using namespace std::chrono;
    const auto now = duration_cast<microseconds> (system_clock::now().time_since_epoch()).count();
    // Uptime counts whole seconds, so repeated calls can differ by up to a second.
    return (juce::int64) now - (juce::int64) info.uptime * 1000000;
}

} // namespace platform
