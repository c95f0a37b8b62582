// How many lines per second the logger takes when many threads log at once
// and every line goes to a log file. The standard error copy of each line is
// sent to /dev/null, as it is for the application started from the desktop.

#include <benchmark/benchmark.h>

#include "support/Logging.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{

juce::File logFolder;

void logLines (benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        logFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile ("ardeno-logging-bench", {}, false);
        Quelm::Logging::getInstance()->setLogFolder (logFolder.getChildFile ("log"));
    }

    const juce::String text = "Download failed: HTTP 404 https://content.example/products/urls/3.1.11/mac/"
                              + juce::String (state.thread_index()) + "/";

    for (auto _ : state)
        Quelm::Logging::logMessage (text, Quelm::LogLevel::error);

    state.SetItemsProcessed (state.iterations());

    if (state.thread_index() == 0)
    {
        Quelm::Logging::getInstance()->setLogFolder (juce::File());
        logFolder.deleteRecursively();
    }
}

BENCHMARK (logLines)->Threads (1)->Threads (8)->UseRealTime()->MinTime (2.0);

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    const int devNull = ::open ("/dev/null", O_WRONLY);
    const int savedErr = ::dup (STDERR_FILENO);
    ::dup2 (devNull, STDERR_FILENO);

    benchmark::RunSpecifiedBenchmarks();

    ::dup2 (savedErr, STDERR_FILENO);
    benchmark::Shutdown();

    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
