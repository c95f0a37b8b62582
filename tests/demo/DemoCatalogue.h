#pragma once

#include "tests/support/BuildPaths.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <map>

// The demo catalogue of tests/demo/make_demo_catalogue.py, made for a test:
// three families with plug-in packages built by the built quelm-installer,
// expansions of small and large files, and the server's lists.

namespace demo_catalogue
{

struct ProcessRun
{
    int exitCode = -1;   // -1: did not start or did not end in time
    juce::String output; // standard output and error
};

inline ProcessRun runProcess (const juce::StringArray& command)
{
    ProcessRun run;
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = child.readAllProcessOutput();

    if (child.waitForProcessToFinish (120000))
        run.exitCode = (int) child.getExitCode();

    return run;
}

/** The stand-in for the system installer, built beside the test runner. */
inline juce::File installerTool()
{
    return build_paths::binary().getChildFile ("quelm-installer");
}

/** The account that the generator's users list names (its default user). */
constexpr const char* demoUser = "demo@quelm.test";
constexpr const char* demoPassword = "correct horse battery";

/** Products of the demo catalogue that tests name. */
constexpr int pelorinId = 1001;        // the flagship's plug-in package; requires its factory library
constexpr int factoryLibraryId = 1101; // presets and samples of the flagship; requires Pelorin
constexpr int essentialsId = 2101;     // presets and samples of the second instrument

/** The generator's size options; the defaults make a catalogue of a few hundred kB. */
struct Sizes
{
    int smallFiles = 12; // presets of the factory library
    int largeFiles = 1;  // samples of the large expansion
    int largeFileSize = 2048;
    int binarySize = 64; // each plug-in's stand-in binary
    int bulk = 0;        // above 0: that many products in five families instead of the demo's
};

/** Runs the generator into the folder and returns its "catalogue.json"
    (void, with a failed expectation, when the generator failed). */
inline juce::var generate (const juce::File& out, const Sizes& sizes = {}, const juce::String& password = "unused")
{
    // Debian's interpreter, as the set-up script installs it: a "python3"
    // found on PATH may be a version manager's shim of a few processes more.
    juce::StringArray command { "/usr/bin/python3",
        build_paths::source().getChildFile ("tests/demo/make_demo_catalogue.py").getFullPathName(),
        out.getFullPathName(),
        "--installer", installerTool().getFullPathName(),
        "--password", password,
        "--small-files", juce::String (sizes.smallFiles),
        "--large-files", juce::String (sizes.largeFiles),
        "--large-file-size", juce::String (sizes.largeFileSize),
        "--binary-size", juce::String (sizes.binarySize) };

    if (sizes.bulk > 0)
        command.addArray ({ "--bulk", juce::String (sizes.bulk) });

    const auto run = runProcess (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return juce::JSON::parse (out.getChildFile ("catalogue.json"));
}

/** Writes the catalogue into the folder and returns its "catalogue.json"
    (void, with a failed expectation, when the generator failed). The
    generator runs the installer three times, so a test process runs it once
    for each set of options and copies what it wrote after that. */
inline juce::var make (const juce::File& out, const Sizes& sizes = {}, const juce::String& password = "unused")
{
    struct Made
    {
        juce::File root = juce::File::createTempFile ("demo-catalogues");
        std::map<juce::String, juce::File> folders;
        ~Made() { root.deleteRecursively(); }
    };
    static Made made;

    juce::StringArray options { password };
    for (auto size : { sizes.smallFiles, sizes.largeFiles, sizes.largeFileSize, sizes.binarySize, sizes.bulk })
        options.add (juce::String (size));
    const auto key = options.joinIntoString ("|");
    auto found = made.folders.find (key);

    if (found == made.folders.end())
    {
        const auto folder = made.root.getChildFile (juce::String ((int) made.folders.size()));

        if (! folder.createDirectory() || ! generate (folder, sizes, password).isObject())
            return {};

        found = made.folders.emplace (key, folder).first;
    }

    // cp keeps the files' modes and times as the generator wrote them.
    EXPECT_TRUE (out.createDirectory());
    const auto run = runProcess ({ "cp", "-a", "--", found->second.getFullPathName() + "/.", out.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return juce::JSON::parse (out.getChildFile ("catalogue.json"));
}

/** Every product record of an owned-product list, in list order. */
inline juce::Array<juce::var> allProducts (const juce::var& owned)
{
    juce::Array<juce::var> products;

    for (const auto& family : *owned["families"].getArray())
        for (const auto& category : *owned["categories"][juce::Identifier (family.toString())].getArray())
            for (const auto& product : *owned["data"][juce::Identifier (family.toString())]
                                             [juce::Identifier (category.toString())]
                                                 .getArray())
                products.add (product);

    return products;
}

} // namespace demo_catalogue
