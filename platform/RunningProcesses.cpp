/*
 * Lists a program name for each numeric folder in /proc, trying three sources in turn: the exe
 * link, the command line and comm. Processes whose name comes out empty are left out.
 */
#include "platform/RunningProcesses.h"

#include "platform/UntrustedText.h"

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

        // Another program's name is any bytes; one that is no UTF-8 is no
        // host this program knows.
        if (length > 0)
        {
            const auto path = Quelm::UntrustedText::fromUtf8 (target, (size_t) length);
            // Linux appends this mark to the link once the executable has been removed or
            // replaced: "/usr/bin/foo (deleted)" gives "foo".
            return path.has_value() ? lastPathPart (*path).upToLastOccurrenceOf (" (deleted)", false, false) : juce::String();
        }

        juce::MemoryBlock commandLine;

        if (juce::File (folder + "/cmdline").loadFileAsData (commandLine) && commandLine.getSize() > 0)
        {
            // Arguments are separated by null bytes, so the first ends at the first null, or at
            // the end of the data if there is none.
            const auto first = Quelm::UntrustedText::fromUtf8 (commandLine.getData(),
                strnlen (static_cast<const char*> (commandLine.getData()), commandLine.getSize()))
                                   .value_or (juce::String());

            // A process can rewrite its command line into one string: "/usr/sbin/foo -d" becomes
            // "/usr/sbin/foo", then "foo".
            if (first.isNotEmpty())
                return lastPathPart (first.upToFirstOccurrenceOf (" ", false, false));
        }

        // Kernel threads have an empty command line and end up here; comm ends in a newline, hence
        // the trim.
        return Quelm::UntrustedText::readFile (juce::File (folder + "/comm")).value_or (juce::String()).trimEnd();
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
