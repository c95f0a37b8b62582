#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The few settings that exist only because this is the Linux port.

    They are read once from the environment (QUELM_ROOT, QUELM_SERVER_URL,
    QUELM_ACCOUNT_URL, QUELM_EXTRA_CA) and can be replaced by tests and the
    demo launcher before anything else uses them. Nothing else in the program
    reads the port's settings (the user's language comes from the locale
    variables, as the system's own stand-in for macOS's preferred languages).
*/
class PortSettings
{
public:
    /** Folder that stands in for "/" of the machine: every system, shared and
        user folder of the program lives below it. */
    static juce::File getRoot();
    static void setRoot (const juce::File& newRoot);

    /** Base address of the content server, without a trailing slash. */
    static juce::String getContentServerUrl();
    static void setContentServerUrl (const juce::String& url);

    /** Base address of the account server, without a trailing slash. */
    static juce::String getAccountServerUrl();
    static void setAccountServerUrl (const juce::String& url);

    /** A PEM file of one more certificate authority to trust (the demo's and
        the tests' own); a non-existent file when none is set. */
    static juce::File getExtraCaFile();
    static void setExtraCaFile (const juce::File& pemFile);

private:
    PortSettings() = delete;
};

} // namespace platform
