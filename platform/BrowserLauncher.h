#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Opens web pages in the user's browser. Every link the program opens goes
    through here: JUCE's own launcher builds a shell command from the address
    on Linux, so an address from a server could run commands. */
class BrowserLauncher
{
public:
    /** The address as it is handed to the browser, or an empty string when it
        is refused: only https addresses with a host are opened; quotes, back
        quotes, "$", backslashes and control characters are refused; spaces,
        other characters that an address may not hold and every non-ASCII
        character are percent-encoded. */
    static juce::String safeAddress (const juce::String& address);

    /** Starts "xdg-open" with the safe address as its one argument, no shell
        in between; false when the address is refused or the program could not
        be started. Does not wait for the browser. */
    static bool open (const juce::String& address);

private:
    BrowserLauncher() = delete;
};

} // namespace platform
