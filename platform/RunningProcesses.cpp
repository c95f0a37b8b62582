#include "platform/RunningProcesses.h"

#include <dirent.h>
#include <unistd.h>

namespace platform
{

namespace
{
    juce::String lastPathPart (const juce::String& path)
    {
        return path.fromLastOccurrenceOf ("/", false, false);
    }

    juce::String programNameOf (const juce::String& pid)
    {
        const auto folder = "/proc/" + pid;

        // Another user's executable cannot be read without privileges.
        char target[4096];
        const auto length = ::readlink ((folder + "/exe").toRawUTF8(), target, sizeof (target) - 1);

        if (length > 0)
        {
            auto name = lastPathPart (juce::String::fromUTF8 (target, (int) length));
            return name.upToLastOccurrenceOf (" (deleted)", false, false);
        }

        juce::MemoryBlock commandLine;

        if (juce::File (folder + "/cmdline").loadFileAsData (commandLine) && commandLine.getSize() > 0)
        {
            const auto first = juce::String::fromUTF8 (static_cast<const char*> (commandLine.getData()),
                (int) strnlen (static_cast<const char*> (commandLine.getData()), commandLine.getSize()));

            if (first.isNotEmpty())
                return lastPathPart (first.upToFirstOccurrenceOf (" ", false, false));
        }

        return juce::File (folder + "/comm").loadFileAsString().trimEnd();
    }
} // namespace

juce::StringArray RunningProcesses::getProgramNames()
{
    juce::StringArray names;

    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            const juce::String pid (entry->d_name);

            if (pid.containsOnly ("0123456789"))
                if (auto name = programNameOf (pid); name.isNotEmpty())
                    names.add (name);
        }

        ::closedir (proc);
    }

    return names;
}

} // namespace platform
