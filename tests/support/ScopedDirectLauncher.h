#pragma once

#include "platform/AuthorizationLauncher.h"
#include "support/ElevatedSession.h"

namespace testing_support
{

/** Starts the process-wide root shell without a launcher in front of it for
    one test (CI runs as root; elsewhere it then runs with the user's own
    rights), so an installer job never asks, and leaves it closed afterwards. */
class ScopedDirectLauncher
{
public:
    ScopedDirectLauncher() : previous (platform::AuthorizationLauncher::getCurrent())
    {
        ElevatedSession::getInstance().close();
        platform::AuthorizationLauncher::setCurrent (platform::AuthorizationLauncher());
    }

    ~ScopedDirectLauncher()
    {
        ElevatedSession::getInstance().close();
        platform::AuthorizationLauncher::setCurrent (previous);
    }

private:
    platform::AuthorizationLauncher previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedDirectLauncher)
};

} // namespace testing_support
