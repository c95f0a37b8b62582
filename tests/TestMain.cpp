#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/X11Atoms.h"

// Every test runs on the message thread, so code that posts to it can be
// driven by pumping the loop (see tests/support/TestHelpers.h).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    platform::X11Atoms::ensureWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
