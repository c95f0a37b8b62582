#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The few settings that exist only because this is the Linux port.

    They are read once from the environment (QUELM_ROOT, QUELM_SERVER_URL,
    QUELM_ACCOUNT_URL, QUELM_EXTRA_CA, QUELM_MACOS_VERSION) and can be replaced by tests and the
    demo launcher before anything else uses them. A relative path in QUELM_ROOT
    or QUELM_EXTRA_CA counts from the working directory, as in the shell. Nothing else in the program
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

    /** The macOS version that the program reports as the one it runs on (the
        products' lowest macOS version is compared with it, and the server is
        told it), since the version of this system means nothing to either:
        dotted numbers, a current macOS version unless set otherwise. */
    static juce::String getMacOSVersion();

    /** Ignored, keeping the version, unless the text is one to four dotted numbers. */
    static void setMacOSVersion (const juce::String& version);

    static constexpr const char* defaultMacOSVersion = "26.0";

    /** The login name whose home folder stands in for "~"; empty (the
        default) for the user this process runs as. */
    static juce::String getUserName();

    /** Ignored unless the name is empty or can be one folder's name. */
    static void setUserName (const juce::String& name);

    /** The arguments that carry the user to an instance of the program
        started with administrator rights, whose environment the launcher
        clears and whose user is root. */
    static juce::StringArray getElevatedStartArguments (const juce::String& loginName);

    /** Takes the user from pkexec when it started this process (else from
        such arguments). Started through pkexec, the root folder is the
        default below that user's home in the account database unless root's
        own environment names one; an argument never names it. */
    static void applyElevatedStartArguments (const juce::StringArray& arguments);

private:
    PortSettings() = delete;
};

} // namespace platform
