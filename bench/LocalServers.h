#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench_support
{

/** A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was found. */
inline int pickFreePort()
{
    const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return 0;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    int port = 0;
    if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);

    close (fd);
    return port;
}

/** Starts Debian's nghttpd serving htdocs over HTTP/2 + TLS on 127.0.0.1:port
    with certFolder's "server.key" and "server.pem"; its messages go to log.
    It ends with the bench, also when the bench is killed. The child's pid,
    or -1 when it could not be started. */
inline pid_t startNghttpd (int port, const juce::File& htdocs, const juce::File& certFolder, const juce::File& log)
{
    // Everything the child needs is made before fork().
    const auto logPath = log.getFullPathName().toStdString();
    const auto docs = ("--htdocs=" + htdocs.getFullPathName()).toStdString();
    const auto portText = juce::String (port).toStdString();
    const auto key = certFolder.getChildFile ("server.key").getFullPathName().toStdString();
    const auto cert = certFolder.getChildFile ("server.pem").getFullPathName().toStdString();

    const auto pid = fork();

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);

        if (auto* devNull = std::freopen ("/dev/null", "w", stdout))
            (void) devNull;

        if (auto* logFile = std::freopen (logPath.c_str(), "w", stderr))
            (void) logFile;

        execl ("/usr/sbin/nghttpd", "nghttpd", "--address=127.0.0.1", docs.c_str(),
            portText.c_str(), key.c_str(), cert.c_str(), (char*) nullptr);
        _exit (127);
    }

    return pid;
}

/** Ends a server that startNghttpd() started, and waits for it. */
inline void stopServer (pid_t pid)
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }
}

/** The N of a "--rounds=N" argument (at least 1), or the fallback. */
inline int roundsFromArguments (int argc, char** argv, int fallback)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--rounds="))
            return juce::jmax (1, juce::String (argv[i]).fromFirstOccurrenceOf ("=", false, false).getIntValue());

    return fallback;
}

/** The middle value (the upper one of an even count); 0 for none. */
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

inline double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Runs a program to its end without a thread of ours spinning beside it;
    true when it exited with 0. */
inline bool runQuietly (const juce::StringArray& command)
{
    std::vector<std::string> args;
    for (auto& a : command)
        args.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    const pid_t pid = fork();

    if (pid == 0)
    {
        execvp (argv[0], argv.data());
        _exit (127);
    }

    int status = 0;
    return pid > 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** One timed run per iteration: run gives its wall time in seconds, or a
    negative value when it failed, which ends the benchmark with failure as
    its error. The times are kept for the summary. */
inline void timeRuns (benchmark::State& state, bool ready, std::vector<double>& times,
    const std::function<double()>& run, const char* failure)
{
    if (! ready)
    {
        state.SkipWithError ("the fixture did not start");
        return;
    }

    for (auto _ : state)
    {
        const auto seconds = run();

        if (seconds < 0)
        {
            state.SkipWithError (failure);
            return;
        }

        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }
}

/** Registers one timed run of each side per round, named name + "/round:N".
    The sides take turns round by round, and who goes first alternates, so
    that a busy moment of the machine does not fall on one side only. */
inline void registerAlternatingRounds (int rounds,
    const std::string& firstName, const std::function<void (benchmark::State&)>& first,
    const std::string& secondName, const std::function<void (benchmark::State&)>& second)
{
    for (int round = 1; round <= rounds; ++round)
    {
        const auto suffix = "/round:" + std::to_string (round);

        const auto add = [&suffix] (const std::string& name, const std::function<void (benchmark::State&)>& side)
        {
            benchmark::RegisterBenchmark ((name + suffix).c_str(), side)
                ->UseManualTime()
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
        };

        if (round % 2 == 1)
        {
            add (firstName, first);
            add (secondName, second);
        }
        else
        {
            add (secondName, second);
            add (firstName, first);
        }
    }
}

} // namespace bench_support
