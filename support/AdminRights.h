#pragma once

#include <juce_core/juce_core.h>

/** Runs "/bin/sh" on a script file as root through a one-time authorisation.
    Returns ElevatedSession's result codes: 0 when the script ended with status
    0, 1 when it failed (or the path is not absolute or holds control
    characters), 2 when the user cancelled, 3 for any other authorisation failure. */
int runWithAdminRights (const juce::String& scriptPath);

namespace Quelm
{

/** Runs a tool with its arguments as administrator and waits for it.
    True when it ended with exit code 0; any failure to authorise or to start
    it, a cancel included, gives false. */
bool executeWithAdminRights (const juce::String& toolPath, const juce::StringArray& arguments);

} // namespace Quelm
