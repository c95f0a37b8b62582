#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The distribution's identification, read from its os-release file. */
class OsRelease
{
public:
    /** "/etc/os-release", or "/usr/lib/os-release" where only that one exists. */
    static juce::File systemFile();

    /** Every KEY=value line of the file (NAME, VERSION_ID, PRETTY_NAME, ...),
        keys compared by case. Values are shell words: quotes are removed and
        backslash escapes resolved, except inside single quotes. Comments and
        malformed lines are skipped; a missing file gives no fields. */
    static juce::StringPairArray read (const juce::File& file = systemFile());

private:
    OsRelease() = delete;
};

} // namespace platform
