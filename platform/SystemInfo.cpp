#include "platform/SystemInfo.h"

#include <sys/sysinfo.h>

#include <chrono>

namespace platform
{

namespace
{
    // os-release values are shell words: optionally quoted, with backslash escapes.
    juce::String unquote (juce::String value)
    {
        value = value.trim();
        if (value.length() >= 2 && (value[0] == '"' || value[0] == '\'')
            && value.getLastCharacter() == value[0])
        {
            const auto quote = value[0];
            value = value.substring (1, value.length() - 1);
            if (quote == '\'')
                return value;

            juce::String out;
            for (int i = 0; i < value.length(); ++i)
            {
                if (value[i] == '\\' && i + 1 < value.length())
                    ++i;
                out += value[i];
            }
            return out;
        }
        return value;
    }
} // namespace

juce::String SystemInfo::getOperatingSystemVersion (const juce::File& osReleaseFile)
{
    auto file = osReleaseFile;
    if (! file.existsAsFile() && osReleaseFile == juce::File ("/etc/os-release"))
        file = juce::File ("/usr/lib/os-release");

    juce::StringArray lines;
    file.readLines (lines);

    for (const auto& line : lines)
        if (line.startsWith ("VERSION_ID="))
            return unquote (line.fromFirstOccurrenceOf ("=", false, false));

    return {};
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
    return (juce::int64) now - (juce::int64) info.uptime * 1000000;
}

} // namespace platform
