#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Stands in for the system's list of running applications: the programs of
    this machine's processes, read from /proc. */
class RunningProcesses
{
public:
    /** The file name of each running process's program: the executable's
        when it can be read, else the first word of its command line, else the
        kernel's short name. One name per process, in no particular order. */
    static juce::StringArray getProgramNames();

private:
    RunningProcesses() = delete;
};

} // namespace platform
