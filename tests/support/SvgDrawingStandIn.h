#pragma once

#include "platform/SvgDrawingProcess.h"
#include "platform/SvgDrawingReply.h"

#include <chrono>
#include <sys/types.h>
#include <unistd.h>

namespace testing_support
{

/** The argument that starts the test runner as a program that starts a
    drawing process and then waits to be killed (tests/TestMain.cpp): a
    program of its own, started by exec, so that the test that kills it
    holds under every sanitizer, which a fork of the runner does not. */
inline constexpr const char* svgDrawingStandInArgument = "--svg-drawing-stand-in";

/** A drawing process of this program that is ready to draw, or -1. */
inline pid_t svgDrawingStartReady (platform::SvgDrawingProcess& process)
{
    juce::String reason;
    if (! process.start (reason))
        return -1;
    const platform::SvgDrawingProcess::Deadline deadline { std::chrono::steady_clock::now() + std::chrono::minutes (2) };
    const auto ready = platform::SvgDrawingReply::readReady ([&] (void* into, size_t bytes)
        {
            return process.receive (into, bytes, deadline);
        });
    return ready.status == platform::SvgDrawingReply::Status::drawn ? process.processId() : -1;
}

/** The stand-in's run: starts a drawing process, writes its id (-1 when
    none started) to standard output as a pid_t, and waits to be killed. */
[[noreturn]] inline void runSvgDrawingStandIn()
{
    // Never ended here: only the kill ends this program, and the process with it.
    platform::SvgDrawingProcess process;
    const auto started = svgDrawingStartReady (process);
    if (::write (STDOUT_FILENO, &started, sizeof (started)) != (ssize_t) sizeof (started))
        ::_exit (1);
    for (;;)
        ::pause();
}

} // namespace testing_support
