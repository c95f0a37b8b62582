// What the program itself spends on an outside SVG document of the loader's
// size, as the icon loader hands it on (PictureLimits::drawSvg, which leaves
// the reading to the drawing process), beside what reading it in the program
// as it once did costs (SvgReferences::prepare, then check() of what it
// prepared): the yardstick, a document of just under 4 MiB without
// entities; documents of that size whose one entity, of 300 bytes, is
// referred to by 3 bytes at a time, so that written out they would be a
// hundred times as large, in an attribute, in a "style" attribute and in
// element content; and hostile documents: 30,000 chained entities named in
// content or in a value, 1.39 million unclosed start tags with and without
// a DOCTYPE, and 482,000 attributes on one element. Each case runs in a
// process of its own, so that its peak is its own: the processor time of
// all of its threads (not the drawing process's) and the rise of the peak
// resident memory over what the process held just before (the peak is
// reset once the document is made and the drawing process has started). A
// case whose process ends on a signal says so. Each figure is the median
// (time) or the largest (memory) of the rounds.
//
//   svg_prepare_bench [--rounds=N]

#include "bench/LocalServers.h"

#include "platform/PictureLimits.h"
#include "platform/SvgDrawing.h"
#include "platform/SvgReferences.h"
#include "tests/support/HostileSvgDocuments.h"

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
    const char* kind; // "", "attribute", "style", "content", "chain", "chain-value", "unclosed", "unclosed-type", "attributes"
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
    { "30,000 chained entities in content, gzip", "chain", true },
    { "30,000 chained entities in a value, gzip", "chain-value", true },
    { "1.39 million unclosed tags", "unclosed", false },
    { "1.39 million unclosed tags, gzip", "unclosed", true },
    { "unclosed tags after a DOCTYPE", "unclosed-type", false },
    { "unclosed tags after a DOCTYPE, gzip", "unclosed-type", true },
    { "482,000 attributes", "attributes", false },
    { "482,000 attributes, gzip", "attributes", true },
};

std::string hostileDocument (const std::string& kind)
{
    if (kind == "chain" || kind == "chain-value")
        return testing_support::entityChainSvg (30000, kind == "chain-value");
    if (kind == "unclosed" || kind == "unclosed-type")
        return testing_support::unclosedTagsSvg (1390000, kind == "unclosed-type");
    return testing_support::manyAttributesSvg (482000);
}

/** The document of a case: of just under documentBytes before compression,
    or a hostile one. */
juce::MemoryBlock makeDocument (const BenchCase& c)
{
    const std::string place = c.kind;
    std::string head, open, close, document;

    if (place.empty())
    {
        head = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><!--)";
        close = R"(--><rect width="4" height="4"/></svg>)";
    }
    else if (place == "attribute" || place == "style" || place == "content")
    {
        const auto text = juce::String::repeatedString (place == "style" ? "fill:red; " : "lol ", place == "style" ? 30 : 75).toStdString();
        head = R"(<!DOCTYPE svg [<!ENTITY e ")" + text + R"(">]><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><!--)"
               + std::string (65536, ' ') + "-->";
        open = place == "attribute" ? R"(<g id=")" : (place == "style" ? R"(<rect width="4" height="4" style=")" : R"(<text y="9">)");
        close = place == "content" ? "</text></svg>" : R"("/></svg>)";
    }
    else
    {
        document = hostileDocument (place);
    }

    if (document.empty())
    {
        const auto fill = documentBytes - head.size() - open.size() - close.size();
        const auto body = place.empty() ? std::string (fill, ' ') : juce::String::repeatedString ("&e;", (int) fill / 3).toStdString();
        document = head + open + body + close;
    }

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

/** In the child: one case, as the loader hands it on ("loader") or read
    here as the program once did ("here"); prints "seconds peakKiB bytes outcome". */
int runCase (const BenchCase& c, bool readHere)
{
    const auto document = makeDocument (c);

    juce::String refusal;
    // The drawing process started before the clock runs and the peak is reset.
    if (! readHere)
    {
        const juce::String tiny = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
        platform::PictureLimits::drawSvg (tiny.toRawUTF8(), tiny.getNumBytesAsUTF8(), 16, 16, refusal);
    }

    // The peak starts again from what is held now.
    if (std::ofstream clear ("/proc/self/clear_refs"); clear)
        clear << "5";
    const auto heldBefore = statusKiB ("VmRSS:");

    const auto start = processSeconds();
    auto outcome = juce::String (readHere ? "prepared and checked" : "drawn");
    if (! readHere)
    {
        if (! platform::PictureLimits::drawSvg (document.getData(), document.getSize(), 216, 216, refusal).isValid())
            outcome = "refused: " + refusal;
    }
    else if (const auto prepared = platform::SvgReferences::prepare (document.getData(), document.getSize(), (size_t) platform::PictureLimits::maxFileBytes, refusal))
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

/** One case in a new process of this program; false when it failed to
    run, with measured.outcome saying how its process ended when that was on
    a signal. */
bool measure (size_t index, bool readHere, Measured& measured)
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
        execl ("/proc/self/exe", "svg_prepare_bench", argument.c_str(), readHere ? "--here" : "--loader", (char*) nullptr);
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
    if (WIFSIGNALED (status))
    {
        measured = {};
        measured.outcome = "the process ended on signal " + std::to_string (WTERMSIG (status));
        return true;
    }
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
            return runCase (benchCases[(size_t) argument.fromFirstOccurrenceOf ("=", false, false).getIntValue() % std::size (benchCases)],
                i + 1 < argc && juce::String (argv[i + 1]) == "--here");

    const auto rounds = bench_support::roundsFromArguments (argc, argv, 5);
    std::printf ("%-44s %-7s %10s %10s %14s  %s\n", "document", "read", "bytes", "CPU ms", "peak rise MiB", "outcome");

    for (size_t index = 0; index < std::size (benchCases); ++index)
    {
        for (const auto readHere : { false, true })
        {
            std::vector<double> seconds;
            long peakKiB = 0;
            Measured measured;
            for (int round = 0; round < rounds; ++round)
            {
                if (! measure (index, readHere, measured))
                {
                    std::fprintf (stderr, "%s: the case's process failed\n", benchCases[index].name);
                    return 1;
                }
                seconds.push_back (measured.seconds);
                peakKiB = std::max (peakKiB, measured.peakKiB);
            }

            std::printf ("%-44s %-7s %10s %10.1f %14.1f  %s\n", benchCases[index].name, readHere ? "here" : "loader", measured.bytes.c_str(),
                bench_support::median (seconds) * 1000.0, (double) peakKiB / 1024.0, measured.outcome.c_str());
        }
    }
    return 0;
}
