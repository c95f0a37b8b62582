// What the program itself spends reading an outside SVG document of the
// loader's size before it is drawn (SvgReferences::prepare, then check() of
// what it prepared): documents of just under 4 MiB whose one entity, of
// 300 bytes, is referred to by 3 bytes at a time, so that written out they
// would be a hundred times as large, in an attribute, in a "style" attribute
// and in element content, each as written and compressed with gzip; beside
// the yardstick, a document of the same size without entities. Each case
// runs in a process of its own, so that its peak is its own: the processor
// time of the reading and the rise of the peak resident memory over what
// the process held just before it (the peak is reset once the document is
// made). Each figure is the median (time) or the largest (memory) of the
// rounds.
//
//   svg_prepare_bench [--rounds=N]

#include "bench/LocalServers.h"

#include "platform/PictureLimits.h"
#include "platform/SvgReferences.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr size_t documentBytes = 4000000;

struct BenchCase
{
    const char* name;
    const char* place; // "", "attribute", "style" or "content"
    bool gzipped;
};

const BenchCase benchCases[] {
    { "no entities (yardstick)", "", false },
    { "no entities, gzip (yardstick)", "", true },
    { "entities in an attribute", "attribute", false },
    { "entities in an attribute, gzip", "attribute", true },
    { "entities in a style attribute", "style", false },
    { "entities in a style attribute, gzip", "style", true },
    { "entities in content", "content", false },
    { "entities in content, gzip", "content", true },
};

/** The document of a case, of just under documentBytes before compression. */
juce::MemoryBlock makeDocument (const BenchCase& c)
{
    const std::string place = c.place;
    std::string head, open, close;

    if (place.empty())
    {
        head = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><!--)";
        close = R"(--><rect width="4" height="4"/></svg>)";
    }
    else
    {
        const auto text = juce::String::repeatedString (place == "style" ? "fill:red; " : "lol ", place == "style" ? 30 : 75).toStdString();
        head = R"(<!DOCTYPE svg [<!ENTITY e ")" + text + R"(">]><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><!--)"
               + std::string (65536, ' ') + "-->";
        open = place == "attribute" ? R"(<g id=")" : (place == "style" ? R"(<rect width="4" height="4" style=")" : R"(<text y="9">)");
        close = place == "content" ? "</text></svg>" : R"("/></svg>)";
    }

    const auto fill = documentBytes - head.size() - open.size() - close.size();
    const auto body = place.empty() ? std::string (fill, ' ') : juce::String::repeatedString ("&e;", (int) fill / 3).toStdString();
    const auto document = head + open + body + close;

    if (! c.gzipped)
        return { document.data(), document.size() };

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream gzip (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (document.data(), document.size());
    }
    return compressed.getMemoryBlock();
}

double processSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

/** A line of /proc/self/status, in KiB. */
long statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::stol (line.substr (std::string (field).size()));
    return -1;
}

/** In the child: reads one case and prints "seconds peakKiB bytes outcome". */
int runCase (const BenchCase& c)
{
    const auto document = makeDocument (c);

    // The peak starts again from what is held now.
    if (std::ofstream clear ("/proc/self/clear_refs"); clear)
        clear << "5";
    const auto heldBefore = statusKiB ("VmRSS:");

    const auto start = processSeconds();
    juce::String refusal;
    auto outcome = juce::String ("prepared and checked");
    if (const auto prepared = platform::SvgReferences::prepare (document.getData(), document.getSize(), (size_t) platform::PictureLimits::maxFileBytes, refusal))
    {
        if (! platform::SvgReferences::check (prepared->getData(), prepared->getSize(), refusal))
            outcome = "refused: " + refusal;
    }
    else
    {
        outcome = "refused: " + refusal;
    }
    const auto seconds = processSeconds() - start;

    std::printf ("%.6f %ld %zu %s\n", seconds, statusKiB ("VmHWM:") - heldBefore, document.getSize(), outcome.toRawUTF8());
    return 0;
}

struct Measured
{
    double seconds = 0.0;
    long peakKiB = 0;
    std::string bytes, outcome;
};

/** One case in a new process of this program. */
bool measure (size_t index, Measured& measured)
{
    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
        return false;

    const auto argument = "--case=" + std::to_string (index);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (pipeEnds[1], STDOUT_FILENO);
        close (pipeEnds[0]);
        close (pipeEnds[1]);
        execl ("/proc/self/exe", "svg_prepare_bench", argument.c_str(), (char*) nullptr);
        _exit (127);
    }
    close (pipeEnds[1]);
    if (pid < 0)
    {
        close (pipeEnds[0]);
        return false;
    }

    std::string output;
    char buffer[512];
    for (ssize_t got; (got = read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        output.append (buffer, (size_t) got);
    close (pipeEnds[0]);

    int status = 0;
    waitpid (pid, &status, 0);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return false;

    char outcome[400] = {};
    char bytes[32] = {};
    if (std::sscanf (output.c_str(), "%lf %ld %31s %399[^\n]", &measured.seconds, &measured.peakKiB, bytes, outcome) != 4)
        return false;
    measured.bytes = bytes;
    measured.outcome = outcome;
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (const juce::String argument (argv[i]); argument.startsWith ("--case="))
            return runCase (benchCases[(size_t) argument.fromFirstOccurrenceOf ("=", false, false).getIntValue() % std::size (benchCases)]);

    const auto rounds = bench_support::roundsFromArguments (argc, argv, 5);
    std::printf ("%-38s %10s %12s %14s  %s\n", "document", "bytes", "CPU ms", "peak rise MiB", "outcome");

    for (size_t index = 0; index < std::size (benchCases); ++index)
    {
        std::vector<double> seconds;
        long peakKiB = 0;
        Measured measured;
        for (int round = 0; round < rounds; ++round)
        {
            if (! measure (index, measured))
            {
                std::fprintf (stderr, "%s: the case's process failed\n", benchCases[index].name);
                return 1;
            }
            seconds.push_back (measured.seconds);
            peakKiB = std::max (peakKiB, measured.peakKiB);
        }

        std::printf ("%-38s %10s %12.1f %14.1f  %s\n", benchCases[index].name, measured.bytes.c_str(), bench_support::median (seconds) * 1000.0,
            (double) peakKiB / 1024.0, measured.outcome.c_str());
    }
    return 0;
}
