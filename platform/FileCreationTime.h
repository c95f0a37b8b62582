#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace platform
{

/** When the file was created, from the file system's birth time.

    JUCE on Linux reports the inode's status-change time as the creation time,
    which moves on every rename or permission change; statx gives the real
    birth time where the file system keeps one. Empty when it does not.
*/
std::optional<juce::Time> getBirthTime (const juce::File& file);

/** The birth time, or the modification time where there is none. */
juce::Time getCreationTime (const juce::File& file);

/** The same for the entry at a name in an open folder, itself and not what a
    link leads to; empty when it cannot be read. */
std::optional<juce::Time> getCreationTimeIn (int folder, const char* name);

/** Sorts files by creation time, oldest first (ties by path, so the order is stable). */
void sortByCreationTime (juce::Array<juce::File>& files);

/** The same for the names of entries in an open folder, each itself and not
    what a link leads to (ties by name). */
void sortByCreationTime (int folder, std::vector<std::string>& names);

} // namespace platform
