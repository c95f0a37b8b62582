#pragma once

#include <juce_core/juce_core.h>

/** Values the application gives the whole process.

    Both are worked out on each call from the port's settings rather than
    held in globals, so they are right however early they are used, and
    follow a test's or the demo's root folder.
*/

/** "Application Support/Quelm/ardeno" in the user's Library folder; not created here. */
juce::File applicationDataFolder();

/** The content server's base address, without a trailing slash. */
juce::String contentServerUrl();

/** The platform's name in the servers' paths and forms: "mac". */
juce::String platformName();
