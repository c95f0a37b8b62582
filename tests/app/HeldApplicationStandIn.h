#pragma once

#include "app/ArdenoApplication.h"
#include "platform/InterruptSignals.h"
#include "platform/ProcessArguments.h"
#include "platform/RaceSteps.h"
#include "platform/X11Atoms.h"

#include <cstdlib>
#include <vector>

namespace app_tests
{

/** The argument that starts the test runner as the application itself
    (tests/TestMain.cpp), held at race steps as a test of a run in this
    process would hold it: the program's own main() has no race hook that
    anything from outside could set. The steps are named, separated by
    commas, in ARDENO_HELD_STEPS; at each, the run makes the file
    heldApplicationMark (step, detail) + ".reached" in the folder
    ARDENO_HELD_MARKS, and goes on once the test made the one with ".go". */
inline constexpr const char* heldApplicationArgument = "--held-application";

/** The name of a step's marks, without their ending. */
inline juce::String heldApplicationMark (const juce::String& step, const juce::String& detail)
{
    return juce::File::createLegalFileName (step + " " + detail);
}

/** The application's run, as app/Main.cpp starts it, without the stand-in's argument. */
inline int runHeldApplication (int argc, char** argv)
{
    platform::ProcessArguments arguments (argc, argv, "--password");
    std::vector<const char*> values;

    for (int i = 0; i < arguments.count(); ++i)
        if (i != 1)
            values.push_back (arguments.values()[i]);

    values.push_back (nullptr);
    platform::InterruptSignals::holdBack();
    platform::X11Atoms::ensureWindowManagerAtoms();

    const auto* steps = std::getenv ("ARDENO_HELD_STEPS");
    const auto* marks = std::getenv ("ARDENO_HELD_MARKS");
    const auto held = juce::StringArray::fromTokens (steps != nullptr ? steps : "", ",", {});
    const juce::File folder (juce::String::fromUTF8 (marks != nullptr ? marks : "/nonexistent"));

    platform::RaceSteps::setHook ([held, folder] (const char* step, const juce::String& detail)
        {
            if (! held.contains (step))
                return;

            const auto mark = heldApplicationMark (step, detail);
            folder.getChildFile (mark + ".reached").create();

            // Ended by the test's word, or by the test's kill at its time-out.
            while (! folder.getChildFile (mark + ".go").exists())
                juce::Thread::sleep (1);
        });

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    {
        return new ArdenoApplication();
    };

    const auto exitCode = juce::JUCEApplicationBase::main ((int) values.size() - 1, values.data());

    // What the hook holds goes before JUCE counts the objects left over.
    platform::RaceSteps::clearHook();
    return exitCode;
}

} // namespace app_tests
