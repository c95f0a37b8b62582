#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "platform/AuthorizationLauncher.h"

/** The process-wide root shell.

    The user authorises it once; it then runs any number of scripts with
    administrator rights until it is closed or the process ends. The shell
    greets with "READY" once it runs; each script travels as one line "RUN " +
    its UTF-8 bytes, all but letters and digits as printf escapes ("\0" and
    three octal digits), and the shell answers "DONE " + the script's exit
    status; "EXIT" ends it. A script's own output never reaches the pipe.

    Every call is serialised by one recursive lock, which a caller may also
    hold around several calls (then it uses run()).
*/
class ElevatedSession
{
public:
    /** Result codes shared with ElevatedOperations and runWithAdminRights. */
    enum ResultCode : int
    {
        success = 0, // or nothing needed administrator rights
        failed = 1,
        cancelled = 2,    // the user dismissed the authorisation dialog
        notAuthorised = 3 // any other authorisation failure
    };

    ~ElevatedSession();

    /** The one session of the process, built closed on first use. */
    static ElevatedSession& getInstance();

    /** Asks the user and starts the root shell; 0 at once when it is running. */
    int open();

    /** Ends the root shell; the next run asks the user again. */
    void close();

    bool isOpen();

    /** Runs a whole script as root, opening the session first when needed.
        Returns 0 when the script's exit status is 0, 1 for any other status or
        when the shell went away, 2 or 3 when the authorisation failed. */
    int runScript (const juce::String& script);

    /** The same, for a caller that already holds getLock(). */
    int run (const juce::String& script);

    const juce::CriticalSection& getLock() const noexcept { return lock; }

private:
    ElevatedSession() = default;
    static ElevatedSession& initInstance();

    int openLocked();
    void closeLocked();
    bool sendLine (const juce::String& line);
    bool readLine (juce::String& line);
    bool awaitDone (int& status);
    static juce::String runLine (const juce::String& script);

    juce::CriticalSection lock;
    std::unique_ptr<platform::AuthorizationLauncher::Process> shell;

    JUCE_DECLARE_NON_COPYABLE (ElevatedSession)
};
