#pragma once

#include "platform/AuthorizationLauncher.h"
#include "support/ElevatedSession.h"

namespace testing_support
{

/** Counts the starts of the process-wide root shell in a file (on a desktop
    each start asks the user for a password); the shell itself runs directly.
    The session is closed before and after. */
class ScopedCountingLauncher
{
public:
    /** obstacle: a file that only administrator rights could move out of
        the way; the launcher removes it before the root shell starts. */
    explicit ScopedCountingLauncher (const juce::File& countFileToUse, const juce::File& obstacle = {})
        : countFile (countFileToUse), previous (platform::AuthorizationLauncher::getCurrent())
    {
        ElevatedSession::getInstance().close();
        platform::AuthorizationLauncher::setCurrent (platform::AuthorizationLauncher (
            { "/bin/sh", "-c", "echo launched >> \"$0\"; if [ -n \"$1\" ]; then rm -f \"$1\"; fi; shift; exec \"$@\"",
                countFile.getFullPathName(), obstacle.getFullPathName() },
            126));
    }

    ~ScopedCountingLauncher()
    {
        ElevatedSession::getInstance().close();
        platform::AuthorizationLauncher::setCurrent (previous);
    }

    int launches() const
    {
        juce::StringArray lines;
        countFile.readLines (lines);
        lines.removeEmptyStrings();
        return lines.size();
    }

private:
    juce::File countFile;
    platform::AuthorizationLauncher previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedCountingLauncher)
};

} // namespace testing_support
