#include "app/ArdenoApplication.h"
#include "platform/X11Atoms.h"

int main (int argc, char* argv[])
{
    // Before JUCE opens its display: without a window manager (a virtual
    // display) its first window would otherwise end the process.
    platform::X11Atoms::ensureWindowManagerAtoms();

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    {
        return new ArdenoApplication();
    };

    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
