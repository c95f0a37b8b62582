#pragma once

#include "platform/PictureLimits.h"
#include "platform/SvgDrawingProcess.h"
#include "platform/SvgDrawingReply.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support
{

/** The argument that starts the test runner as a program that starts a
    drawing process and then waits to be killed (tests/TestMain.cpp): a
    program of its own, started by exec, so that the test that kills it
    holds under every sanitizer, which a fork of the runner does not. */
inline constexpr const char* svgDrawingStandInArgument = "--svg-drawing-stand-in";

/** The same for a program that has decoded pictures side by side
    (svgDrawingSideBySide) and then waits to be killed. */
inline constexpr const char* svgDrawingSideBySideStandInArgument = "--svg-drawing-side-by-side-stand-in";

/** How many pictures are asked for at once: as many as the family pages'
    icon loaders, where the machine has the cores for them. */
inline int svgDrawingSideBySideCount()
{
    return std::clamp ((int) std::thread::hardware_concurrency(), 2, 5);
}

/** Decodes that many raster pictures through the boundary
    (platform::PictureLimits::loadImage) from as many threads at once, each
    held just before its picture is sent to a drawing process until every
    one has reached that step, so that all are in the processes' hands
    together. The ids of the processes that they reached it with, whether
    they all reached it together (the bound on the wait only ends a
    boundary that lets fewer through at once: then none waits longer), and
    whether each was decoded. */
inline std::vector<pid_t> svgDrawingSideBySide (int count, bool& together, std::vector<bool>& decoded)
{
    juce::Image picture (juce::Image::ARGB, 24, 24, true);
    picture.clear (picture.getBounds(), juce::Colour (0xff3060a0));
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (picture, stream);
    // Taken once: the stream's getData() writes a terminating zero each time.
    const juce::MemoryBlock png = stream.getMemoryBlock();

    std::mutex lock;
    std::condition_variable reached;
    std::vector<pid_t> processes;
    std::vector<std::thread::id> held;
    together = true;
    const ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
        {
            if (std::strcmp (step, "svg-draw-before-send") != 0)
                return;
            std::unique_lock<std::mutex> waiting (lock);
            if (std::find (held.begin(), held.end(), std::this_thread::get_id()) != held.end())
                return;
            held.push_back (std::this_thread::get_id());
            processes.push_back ((pid_t) detail.getIntValue());
            reached.notify_all();
            if (! reached.wait_for (waiting, std::chrono::minutes (1), [&]
                    {
                        return (int) held.size() >= count || ! together;
                    }))
                together = false;
            reached.notify_all();
        });

    std::vector<juce::Image> images ((size_t) count);
    {
        std::vector<ScopedThread> loaders;
        for (int i = 0; i < count; ++i)
            loaders.emplace_back ([&, i]
                {
                    juce::String refusal;
                    images[(size_t) i] = platform::PictureLimits::loadImage (png.getData(), png.getSize(), refusal);
                });
    }
    decoded.clear();
    for (const auto& image : images)
        decoded.push_back (image.getPixelAt (12, 12) == juce::Colour (0xff3060a0));
    return processes;
}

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

/** The side-by-side stand-in's run: decodes pictures side by side, writes
    to standard output as pid_t whether they reached the processes together
    (1 or 0), how many processes they reached and their ids, and waits to
    be killed. */
[[noreturn]] inline void runSvgDrawingSideBySideStandIn()
{
    bool together = false;
    std::vector<bool> decoded;
    auto said = svgDrawingSideBySide (svgDrawingSideBySideCount(), together, decoded);
    said.insert (said.begin(), { (pid_t) together, (pid_t) said.size() });
    const auto bytes = (ssize_t) (said.size() * sizeof (pid_t));
    if (::write (STDOUT_FILENO, said.data(), (size_t) bytes) != bytes)
        ::_exit (1);
    for (;;)
        ::pause();
}

} // namespace testing_support
