/*
 * Asks the kernel for its Landlock version and, when handed 0, clears this process's dumpable flag
 * and words the outcome for the log.
 */
#include "platform/ProgramProtection.h"

#include <cerrno>
#include <cstring>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform
{

int ProgramProtection::landlockVersion()
{
    // With this flag the call creates no ruleset and returns the version number; without Landlock
    // it fails with -1, which becomes 0.
    const auto version = ::syscall (SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? (int) version : 0;
}

juce::String ProgramProtection::keepOutOfReach (int version)
{
    if (version > 0)
        return {};

    const auto marked = ::prctl (PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return "This kernel has no Landlock: the SVG drawing process can read this user's files. "
           + juce::String (marked ? "This program is marked not dumpable (no core files, no debugger attaching) so that it cannot read its memory."
                                  : "This program could not be marked not dumpable: " + juce::String (std::strerror (errno)));
}

} // namespace platform
