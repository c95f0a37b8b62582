#include "app/ArdenoApplication.h"
#include "platform/InterruptSignals.h"
#include "platform/ProcessArguments.h"
#include "platform/X11Atoms.h"

int main (int argc, char* argv[])
{
    // First of all: until here every user of the machine can read the
    // password in the process list. JUCE and the rest read the copy.
    platform::ProcessArguments arguments (argc, argv, "--password");

    // Until the application has chosen who answers them (JUCE's handler would
    // quit without a word): no thread started before then takes them.
    platform::InterruptSignals::holdBack();

    // Before JUCE opens its display: without a window manager (a virtual
    // display) its first window would otherwise end the process.
    platform::X11Atoms::ensureWindowManagerAtoms();

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    {
        return new ArdenoApplication();
    };

    return juce::JUCEApplicationBase::main (arguments.count(), arguments.values());
}
