/*
 * Builds a notify-send command line and starts it as a separate process. show() checks for a
 * session bus, commandFor() makes the argument list, and launch() spawns it, then hands the
 * child's process id to a detached thread that collects its exit status. A true result means only
 * that the process was started, not that it succeeded.
 */
#include "platform/DesktopNotifications.h"

#include "platform/DetachedThread.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace platform
{

bool DesktopNotifications::show (const juce::String& applicationName, const juce::String& title, const juce::String& text)
{
    const char* bus = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == 0)
        return false;

    return launch (commandFor (applicationName, title, text));
}

juce::StringArray DesktopNotifications::commandFor (const juce::String& applicationName,
    const juce::String& title, const juce::String& text)
{
    juce::StringArray arguments { "notify-send" };
    if (applicationName.isNotEmpty())
        arguments.add ("--app-name=" + applicationName);
    arguments.add ("--");
    arguments.add (title);
    arguments.add (text);
    return arguments;
}

bool DesktopNotifications::launch (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    // argv points into these strings, so all of them are stored before the first pointer is taken:
    // a later push_back could move them and leave the pointers dangling.
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    // The error number is the return value itself, so only zero means success.
    const int result = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
        return false;

    // notify-send may wait on a slow bus; nobody should wait with it. Without
    // a thread the child is reaped when this process ends.
    launchDetached ([pid]
        {
            int status = 0;
            // A signal can interrupt the wait with EINTR; waiting again keeps the child from
            // staying a zombie.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        });

    return true;
}

} // namespace platform
