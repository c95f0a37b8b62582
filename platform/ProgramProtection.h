#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Keeps this program out of reach of the SVG drawing process where the
    kernel cannot confine that process's file reads.

    The drawing process runs code from outside (librsvg, pango and cairo on
    a server's documents). With Landlock it reads only fonts and libraries.
    Without it, it could read what this user can, /proc/<this program>/mem
    among it: this program then marks itself not dumpable for the rest of its
    life, which closes its /proc entries and ptrace to processes without
    CAP_SYS_PTRACE (the drawing process drops all of its capabilities). The
    cost: no core files of this program, and a debugger can no longer attach
    to it as the same user (one that starts it still can).
*/
class ProgramProtection
{
public:
    /** The kernel's Landlock version (its ABI), 0 where it has none. */
    static int landlockVersion();

    /** Marks this process not dumpable when landlockVersion is 0; the line
        for the log then, nothing otherwise. */
    static juce::String keepOutOfReach (int landlockVersion);

private:
    ProgramProtection() = delete;
};

} // namespace platform
