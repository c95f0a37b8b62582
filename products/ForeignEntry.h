#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

/** Another user's entry where the program expects its own, named for a line:
    what it is and whose, so that the line can say who may remove it rather
    than ask this user to change what is not theirs. */
struct ForeignEntry
{
    /** "a file", "a folder", "a link", "a FIFO", "a socket" or "a device". */
    static juce::String kindOf (const struct stat& info);

    /** "a FIFO of the user nobody" (the number where the account database
        has no name). */
    static juce::String describe (const struct stat& info);

    /** Whether the entry is another user's, neither this user's nor root's. */
    static bool isAnotherUsers (const struct stat& info);

    /** What the user can do about it, after a line that named it. */
    static const juce::String whatToDo;
};
