/*
 * Starts a detached thread, turning the std::system_error of a failed start into a false result.
 */
#include "platform/DetachedThread.h"

#include <system_error>
#include <thread>

namespace platform
{

bool launchDetached (std::function<void()> work)
{
    try
    {
        std::thread (std::move (work)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

} // namespace platform
