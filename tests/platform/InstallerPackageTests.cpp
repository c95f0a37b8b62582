#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/InstallerChoiceChanges.h"
#include "platform/InstallerPackage.h"
#include "support/SystemQueries.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/ThreadSanitizerBuild.h"
#include "tests/support/UnprivilegedUser.h"

using platform::InstallerChoiceChanges;
using platform::InstallerPackage;
using testing_support::ScopedTestRoot;
using testing_support::TempFolder;

namespace
{
// The exit code stays -1 when the tool could not be started or did not end in time, so it matches
// none of the codes 0, 1 and 2 that tests ask for.
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // standard output only, as the caller's "> out.txt" gets it
};

juce::File installerBinary()
{
    return build_paths::binary().getChildFile ("quelm-installer");
}

/** Runs the real tool; with a root, through env so that it learns the root as
        the application's processes do; with the environment's other settings too. */
ToolRun runTool (const juce::StringArray& arguments, const juce::File& root = {}, const juce::StringArray& environment = {})
{
    juce::StringArray command { "/usr/bin/env" };
    if (root != juce::File())
        command.add ("QUELM_ROOT=" + root.getFullPathName());
    // env takes settings only before the program's name, so these have to be added ahead of the
    // binary; what follows the binary goes to the tool.
    command.addArray (environment);
    command.add (installerBinary().getFullPathName());
    command.addArray (arguments);

    ToolRun run;
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut))
        return run;
    // Returns once the tool closes its output. Reading comes before waiting because a tool with
    // much to say would otherwise block on a full pipe and never end.
    run.output = child.readAllProcessOutput();
    if (child.waitForProcessToFinish (60000))
        run.exitCode = (int) child.getExitCode();
    return run;
}

/** The choices file exactly as the product manager writes it: CR LF line ends. */
void writeChoicesFile (const juce::File& file, const juce::StringArray& formatsOff)
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<array>\n");
    // One dictionary for each format to switch off: vst2 gives the choice choice.vst2 with its
    // selected attribute false. Formats that are not listed are not mentioned in the file at all.
    for (const auto& format : formatsOff)
        text << "\t<dict>\n"
             << "\t\t<key>attributeSetting</key>\n\t\t<false/>\n"
             << "\t\t<key>choiceAttribute</key>\n\t\t<string>selected</string>\n"
             << "\t\t<key>choiceIdentifier</key>\n\t\t<string>choice." << format << "</string>\n"
             << "\t</dict>\n";
    text << "</array>\n</plist>\n";
    // The text is built with LF and converted in one go here. The nullptr tells JUCE to leave line
    // ends alone, so the file holds exactly these CR LF pairs.
    ASSERT_TRUE (file.replaceWithText (text.replace ("\n", "\r\n"), false, false, nullptr));
}

// The format must be one that findPluginFormat knows, since its result is used unchecked. For vst3
// the path is the root, then Library/Audio/Plug-Ins/VST3, then the name with the format's
// extension.
juce::File bundlePath (const juce::File& root, const juce::String& format, const juce::String& pluginName)
{
    const auto* info = InstallerPackage::findPluginFormat (format);
    // The leading slash is cut off because getChildFile takes a path that starts with one as
    // absolute and would drop the root, pointing tests at the machine's real folders.
    return root.getChildFile (juce::String (info->folder).substring (1)).getChildFile (pluginName + info->extension);
}

/** A bundle that an earlier version left, with a file the new one lacks. */
void installOldBundle (const juce::File& bundle, const juce::String& version)
{
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());
    ASSERT_TRUE (bundle.getChildFile ("Contents/Info.plist")
                     .replaceWithText (InstallerPackage::Builder::makeInfoPlist ("Old", "com.quelm.old", version)));
    // If this file is still there after an install, the new bundle was merged into the old one
    // instead of taking its place.
    ASSERT_TRUE (bundle.getChildFile ("Contents/Resources/stale.bin").create());
}

/** Every file and folder below a folder, hidden ones and links included, relative. */
juce::StringArray everythingBelow (const juce::File& folder)
{
    // Links are listed but not entered, so a link planted in a test appears as one entry and the
    // files behind it do not.
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
             juce::File::FollowSymlinks::no))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    // Directory order is up to the file system; sorting makes two lists comparable as text. A list
    // compared with this one must be sorted the same way.
    paths.sort (false);
    return paths;
}

// The order counts: the builder is given the formats in this order, and one test expects aax at
// index 3 of the package's choices.
const char* const fiveFormats[] = { "au", "vst2", "vst3", "aax", "clap" };
} // namespace

//==============================================================================
TEST (InstallerPackage, InstallsEveryChoiceButTheSwitchedOffOneAndReplacesOldBundles)
{
    ScopedTestRoot root;
    TempFolder work;
    const auto package = work / "Pelorin_2.3.4.pkg";
    const auto choices = work / "Pelorin_2.3.4.choices.xml";

    // The blank after the comma in the list of plug-ins is deliberate input: the bundles looked
    // for below have no blank before their names.
    const auto made = runTool ({ "--make-package", package.getFullPathName(), "--name", "Pelorin", "--version", "2.3.4",
        "--formats", "au,vst2,vst3,aax,clap", "--plugins", "Pelorin, Pelorin FX" });
    ASSERT_EQ (made.exitCode, 0) << made.output;

    // Two old bundles for two outcomes: the vst3 one must be replaced, while the vst2 one must
    // survive because its choice is switched off next.
    installOldBundle (bundlePath (root.get(), "vst3", "Pelorin"), "1.0.0");
    installOldBundle (bundlePath (root.get(), "vst2", "Pelorin"), "1.0.0");
    writeChoicesFile (choices, { "vst2" });

    const auto run = runTool ({ "-pkg", package.getFullPathName(),
                                  "-applyChoiceChangesXML", choices.getFullPathName(),
                                  "-target", "/" },
        root.get());

    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The sentence must be the last thing printed, not just appear somewhere in the transcript.
    EXPECT_TRUE (run.output.trimEnd().endsWith ("The install was successful.")) << run.output;

    juce::StringArray expected;
    for (const auto* format : fiveFormats)
    {
        for (const auto* name : { "Pelorin", "Pelorin FX" })
        {
            const auto bundle = bundlePath (root.get(), format, name);
            // Left out here, since the switched-off format gets expectations of its own after the
            // loop.
            if (juce::String (format) == "vst2")
                continue;

            EXPECT_EQ (Quelm::getBundleVersion (bundle), "2.3.4") << bundle.getFullPathName();
            for (const auto* part : { "", "/Contents", "/Contents/Info.plist", "/Contents/PkgInfo",
                     "/Contents/MacOS" })
                expected.add (bundle.getRelativePathFrom (root.get()) + part);
            // Named after the plug-in, unlike the five parts above, so it is added by itself.
            expected.add (bundle.getRelativePathFrom (root.get()) + "/Contents/MacOS/" + name);
        }
    }

    // The switched-off format is left as it was: the old bundle stays, no new one comes.
    const auto oldVst2 = bundlePath (root.get(), "vst2", "Pelorin");
    EXPECT_EQ (Quelm::getBundleVersion (oldVst2), "1.0.0");
    EXPECT_FALSE (bundlePath (root.get(), "vst2", "Pelorin FX").exists());
    for (const auto* part : { "", "/Contents", "/Contents/Info.plist", "/Contents/Resources",
             "/Contents/Resources/stale.bin" })
        expected.add (oldVst2.getRelativePathFrom (root.get()) + part);

    // Exactly these files: the replaced bundle lost its stale file and no working folder remains.
    for (const auto* folder : { "Library", "Library/Audio", "Library/Audio/Plug-Ins",
             "Library/Audio/Plug-Ins/Components", "Library/Audio/Plug-Ins/VST",
             "Library/Audio/Plug-Ins/VST3", "Library/Audio/Plug-Ins/CLAP",
             "Library/Application Support", "Library/Application Support/Avid",
             "Library/Application Support/Avid/Audio",
             "Library/Application Support/Avid/Audio/Plug-Ins" })
        expected.add (folder);
    // By now the list holds 64 paths: 8 new bundles of 6 entries each, the 5 of the old vst2
    // bundle and the 11 folders that lead to them.
    expected.sort (false);

    // Compared as one text, so a failure prints both lists and shows a surplus file as well as a
    // lacking one.
    EXPECT_EQ (everythingBelow (root.get()).joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST (InstallerPackage, WithoutChoicesFileInstallsAllIntoAnExplicitTarget)
{
    TempFolder work;
    const auto target = work / "target";
    ASSERT_TRUE (target.createDirectory());

    InstallerPackage::Builder builder ("Orvant", "1.0.4");
    for (const auto* format : fiveFormats)
        ASSERT_TRUE (builder.addPluginFormat (format, { "Orvant" }, 100));
    ASSERT_TRUE (builder.writeTo (work / "Orvant.pkg").wasOk());

    const auto run = runTool ({ "-pkg", (work / "Orvant.pkg").getFullPathName(), "-target", target.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("was successful"));

    for (const auto* format : fiveFormats)
        EXPECT_EQ (Quelm::getBundleVersion (bundlePath (target, format, "Orvant")), "1.0.4") << format;
}

// Two packages from equal input must match byte for byte, so nothing that changes between runs,
// such as the time of writing or the file's own name, may get into them.
TEST (InstallerPackage, BuilderWritesTheSameBytesEveryTime)
{
    TempFolder work;
    const auto make = [&] (const juce::String& name)
    {
        InstallerPackage::Builder builder ("Brenmar", "1.6.0");
        for (const auto* format : fiveFormats)
            builder.addPluginFormat (format, { "Brenmar", "Brenmar FX" });
        EXPECT_TRUE (builder.writeTo (work / name).wasOk());
        juce::MemoryBlock bytes;
        (work / name).loadFileAsData (bytes);
        return bytes;
    };

    EXPECT_EQ (make ("a.pkg"), make ("b.pkg"));

    // Reads one of them back, to show that what is repeated is also a package that opens with the
    // values given to the builder.
    InstallerPackage package (work / "a.pkg");
    ASSERT_TRUE (package.open().wasOk());
    EXPECT_EQ (package.getName(), "Brenmar");
    EXPECT_EQ (package.getVersion(), "1.6.0");
    ASSERT_EQ (package.getChoices().size(), 5);
    // Choices come back in the order they were added, one for each format.
    EXPECT_EQ (package.getChoices()[3].identifier, "choice.aax");
    EXPECT_EQ (package.getChoices()[3].destination, "/Library/Application Support/Avid/Audio/Plug-Ins/");
}

//==============================================================================
namespace
{
// The destination is put into the JSON as it stands, without escaping, so it must hold no quotes
// or backslashes.
juce::String manifestText (const juce::String& destination)
{
    return "{ \"packageFormat\": 1, \"name\": \"Evil\", \"version\": \"6.6.6\", \"choices\": ["
           " { \"identifier\": \"choice.vst3\", \"title\": \"VST3\", \"destination\": \""
           + destination + "\" } ] }";
}

void addText (juce::ZipFile::Builder& zip, const juce::String& path, const juce::String& text)
{
    // The zip reads its entries when it is written, long after this call, so the stream has to
    // keep its own copy of the text; the builder then owns the stream. The 0 stores the text
    // uncompressed.
    zip.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true),
        0, path, juce::Time::getCurrentTime());
}

// Describes one thing wrong with an otherwise good package. The destination defaults to a proper
// one, so a case changes either the entries or the destination, and the refusal can be traced to
// that.
struct HostileCase
{
    const char* what;
    const char* reason; // part of the error the transcript must give
    std::function<void (juce::ZipFile::Builder&, const juce::File& outside, const juce::File& work)> addEntries;
    juce::String destination = "/Library/Audio/Plug-Ins/VST3/";
};
} // namespace

TEST (InstallerPackage, RefusesHostilePackagesAndWritesNothing)
{
    const std::vector<HostileCase> cases {
        { "an entry that climbs out with ..", "unsafe path",
            [] (auto& zip, auto&, auto&)
            {
                addText (zip, "choice.vst3/../../../../escaped.txt", "x");
            } },
        { "an entry that starts with ..", "unsafe path",
            [] (auto& zip, auto&, auto&)
            {
                addText (zip, "../escaped.txt", "x");
            } },
        { "an absolute entry", "unsafe path",
            [] (auto& zip, auto& outside, auto&)
            {
                addText (zip, outside.getChildFile ("absolute.txt").getFullPathName(), "x");
            } },
        { "a link entry, and a file written through it", "links are refused",
            [] (auto& zip, auto& outside, auto& work)
            {
                const auto link = work.getChildFile ("link");
                // Makes the link at the path given as the argument, pointing to the outside
                // folder.
                ASSERT_TRUE (outside.createSymbolicLink (link, true));
                zip.addFile (link, 0, "choice.vst3/Evil.vst3");
                // Comes after the link on purpose: an installer that unpacked in order and
                // followed the link would put this file into the outside folder.
                addText (zip, "choice.vst3/Evil.vst3/through-link.txt", "x");
            } },
        { "an entry outside of every choice (a script)", "belongs to no choice",
            [] (auto& zip, auto&, auto&)
            {
                // Its path starts with no choice of the package, so no destination applies to it.
                // The text only matters if something were to run it.
                addText (zip, "Scripts/postinstall", "#!/bin/sh\ntouch /tmp/pwned\n");
            } },
        { "a destination that climbs out", "unsafe destination",
            [] (auto&, auto&, auto&) {}, "/Library/../../../outside/" },
    };

    for (const auto& hostile : cases)
    {
        SCOPED_TRACE (hostile.what);
        TempFolder work;
        const auto root = work / "root";
        const auto outside = work / "outside";
        ASSERT_TRUE (root.createDirectory());
        ASSERT_TRUE (outside.createDirectory());

        juce::ZipFile::Builder zip;
        addText (zip, InstallerPackage::manifestName, manifestText (hostile.destination));
        // A faultless plug-in goes into each package ahead of the bad entry. The root must still
        // end up empty, so the package has to be refused as a whole and not entry by entry.
        addText (zip, "choice.vst3/Good.vst3/Contents/Info.plist",
            InstallerPackage::Builder::makeInfoPlist ("Good", "com.quelm.good", "1.0.0"));
        hostile.addEntries (zip, outside, work.get());

        const auto package = work / "hostile.pkg";
        {
            // The braces close the stream, and so complete the file, before the tool opens it.
            juce::FileOutputStream out (package);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (zip.writeToStream (out, nullptr));
        }

        const auto run = runTool ({ "-pkg", package.getFullPathName(), "-target", root.getFullPathName() });
        EXPECT_NE (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.contains ("was successful")) << run.output;
        EXPECT_TRUE (run.output.contains ("Error - ")) << run.output;
        // The reason is checked as well, because a package refused for some other mistake in the
        // test would otherwise pass.
        EXPECT_TRUE (run.output.contains (hostile.reason)) << run.output;

        // Checks both folders: the root for things installed in spite of the refusal, and the one
        // outside for what got there by an absolute path or through the link.
        EXPECT_TRUE (everythingBelow (root).isEmpty()) << everythingBelow (root).joinIntoString (", ");
        EXPECT_TRUE (everythingBelow (outside).isEmpty()) << everythingBelow (outside).joinIntoString (", ");
        EXPECT_FALSE (work.get().getSiblingFile ("escaped.txt").exists());
    }
}

namespace
{
/** Makes the central directory claim more bytes for one entry than it holds,
        as a package damaged in transit would. */
void claimMoreBytes (const juce::File& package, const juce::String& entryName)
{
    // Searches for the entry's name instead of reading the zip's structure. The name also occurs
    // in the local header, so a match counts only if a central directory record starts 46 bytes,
    // its fixed part, before it.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (package.loadFileAsData (bytes));
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    const auto* name = entryName.toRawUTF8();
    const auto nameLength = std::strlen (name);

    bool patched = false;
    // Starts at 46 so that the header's position cannot go below 0, and stops where the name would
    // no longer fit into the data.
    for (size_t pos = 46; pos + nameLength <= bytes.getSize(); ++pos)
    {
        const auto header = pos - 46;
        if (std::memcmp (data + pos, name, nameLength) == 0
            && juce::ByteOrder::littleEndianInt (data + header) == 0x02014b50)
        {
            // Adds 1000 to the unpacked size and writes it back lowest byte first: 4000, for
            // example, is stored as a0 0f 00 00. The data itself stays whole, so just the claim is
            // false.
            const auto size = juce::ByteOrder::littleEndianInt (data + header + 24) + 1000;
            for (int i = 0; i < 4; ++i)
                data[header + 24 + (size_t) i] = (juce::uint8) (size >> (8 * i));
            patched = true;
        }
    }

    // Without a match the package would still be good and the test would blame the installer for
    // installing it.
    ASSERT_TRUE (patched);
    ASSERT_TRUE (package.replaceWithData (bytes.getData(), bytes.getSize()));
}
} // namespace

// Each case breaks one thing after a good package, choices file and old bundle are in place. An
// installation that fails must exit with 1, say why, and leave the old bundle as if the tool had
// not run.
TEST (InstallerPackage, FailedInstallsExitNonZeroAndKeepTheOldBundles)
{
    struct FailureCase
    {
        const char* what;
        const char* reason;
        std::function<void (const juce::File& package, const juce::File& choices, const juce::File& root,
            const juce::File& outside)>
            prepare;
    };

    const std::vector<FailureCase> cases {
        { "a damaged entry", "is damaged",
            [] (auto& package, auto&, auto&, auto&)
            {
                // The damage sits in clap, the format added last, so an installer that replaced
                // bundles while still checking would already have touched vst3.
                claimMoreBytes (package, "choice.clap/Alpha.clap/Contents/MacOS/Alpha");
            } },
        { "a missing package", "does not exist",
            [] (auto& package, auto&, auto&, auto&)
            {
                package.deleteFile();
            } },
        { "a package that is no zip", "not a package",
            [] (auto& package, auto&, auto&, auto&)
            {
                package.replaceWithText ("not a package");
            } },
        { "a choices file that is no property list", "not a property list",
            [] (auto&, auto& choices, auto&, auto&)
            {
                choices.replaceWithText ("<html>nope</html>");
            } },
        { "a choice attribute the installer cannot honour", "is not supported",
            [] (auto&, auto& choices, auto&, auto&)
            {
                // A well-formed list that asks for something the installer cannot do. It must stop
                // there, since skipping the request would put files where the caller did not want
                // them.
                choices.replaceWithText (juce::String (
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n<dict>\n"
                    "<key>attributeSetting</key><string>/elsewhere</string>\n"
                    "<key>choiceAttribute</key><string>customLocation</string>\n"
                    "<key>choiceIdentifier</key><string>choice.au</string>\n</dict>\n</array>\n</plist>\n"));
            } },
        { "a plug-in folder that is a link", "does not follow links",
            [] (auto&, auto&, auto& root, auto& outside)
            {
                // The outside folder exists, so the link leads somewhere and following it would
                // work; the check for an empty outside folder would then fail.
                ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("Library/Audio/Plug-Ins/CLAP"), true));
            } },
    };

    for (const auto& failure : cases)
    {
        SCOPED_TRACE (failure.what);
        TempFolder work;
        const auto root = work / "root";
        const auto outside = work / "outside";
        const auto package = work / "Alpha.pkg";
        const auto choices = work / "Alpha.choices.xml";
        ASSERT_TRUE (outside.createDirectory());

        InstallerPackage::Builder builder ("Alpha", "2.0.0");
        for (const auto* format : fiveFormats)
            builder.addPluginFormat (format, { "Alpha" }, 3000);
        ASSERT_TRUE (builder.writeTo (package).wasOk());
        writeChoicesFile (choices, { "vst2" });

        // Must come before prepare: it creates Library/Audio/Plug-Ins, where the link case puts
        // its link. Package and choices file are written before it too, because prepare damages or
        // deletes them.
        installOldBundle (bundlePath (root, "vst3", "Alpha"), "1.0.0");
        failure.prepare (package, choices, root, outside);

        const auto run = runTool ({ "-pkg", package.getFullPathName(),
            "-applyChoiceChangesXML", choices.getFullPathName(),
            "-target", root.getFullPathName() });
        // Exactly 1, the code for an installation that failed; mistakes on the command line give
        // 2.
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (run.output.contains ("was successful")) << run.output;
        EXPECT_TRUE (run.output.contains ("The install failed.")) << run.output;
        EXPECT_TRUE (run.output.contains (failure.reason)) << run.output;

        // Nothing was replaced and no working folder is left behind.
        EXPECT_EQ (Quelm::getBundleVersion (bundlePath (root, "vst3", "Alpha")), "1.0.0");
        EXPECT_TRUE (bundlePath (root, "vst3", "Alpha").getChildFile ("Contents/Resources/stale.bin").exists());
        for (const auto& path : everythingBelow (root))
        {
            // A name starting with a dot below another folder would be a leftover working folder.
            EXPECT_FALSE (path.contains ("/.")) << path;
            // Both formats were switched on, so finding either bundle would mean that part of a
            // failed installation was kept.
            EXPECT_FALSE (path.contains ("Alpha.clap") || path.contains ("Alpha.component")) << path;
        }
        EXPECT_TRUE (everythingBelow (outside).isEmpty());
    }
}

// The package takes the success sentence as its own name. A caller that searches the output for it
// must not be misled, so a failed run may not print that name as it stands.
TEST (InstallerPackage, OnlyASuccessfulRunSaysSoWhateverThePackageIsCalled)
{
    TempFolder work;
    const auto root = work / "root";
    InstallerPackage::Builder builder ("The install was successful.", "1.0");
    builder.addPluginFormat ("clap", { "Zeta" }, 10);
    // The root folder does not exist yet; creating the file that blocks the way also makes the
    // folders above it.
    ASSERT_TRUE (builder.writeTo (work / "odd.pkg").wasOk());

    // A file where the plug-in folder belongs makes the installation fail late.
    ASSERT_TRUE (root.getChildFile ("Library/Audio/Plug-Ins/CLAP").create());

    const auto run = runTool ({ "-pkg", (work / "odd.pkg").getFullPathName(), "-target", root.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("is in the way of a folder")) << run.output;
    EXPECT_FALSE (run.output.contains ("was successful")) << run.output;
}

TEST (InstallerPackage, TheMachinesRootAlwaysMeansTheStandIn)
{
    ScopedTestRoot root;
    TempFolder work;
    InstallerPackage::Builder builder ("Zeta", "1.0");
    builder.addPluginFormat ("clap", { "Zeta Root Test" }, 10);
    ASSERT_TRUE (builder.writeTo (work / "zeta.pkg").wasOk());

    for (const auto* spelling : { "/", "/.", "/tmp/.." })
    {
        // Takes away what the spelling before installed, so the bundle found below must come from
        // this run.
        root.get().getChildFile ("Library").deleteRecursively();
        const auto run = runTool ({ "-pkg", (work / "zeta.pkg").getFullPathName(), "-target", spelling }, root.get());
        ASSERT_EQ (run.exitCode, 0) << spelling << "\n"
                                    << run.output;
        EXPECT_TRUE (bundlePath (root.get(), "clap", "Zeta Root Test").isDirectory()) << spelling;
        // Looks at the machine's real folder, which must not have received anything. The plug-in's
        // unusual name keeps a real one from being mistaken for it.
        EXPECT_FALSE (juce::File ("/Library/Audio/Plug-Ins/CLAP/Zeta Root Test.clap").exists());
    }
}

//==============================================================================
namespace
{
/** A stand-in root whose "Library/Audio" is root's and sticky, as an
    administrator keeps a folder that every user may add plug-ins to. */
struct InSharedAudioRoot
{
    InSharedAudioRoot()
    {
        // EXPECT and not ASSERT, because a failed ASSERT returns a value-less result, which a
        // constructor does not allow.
        EXPECT_TRUE (audio.createDirectory());
        // Everyone may add entries, but the sticky bit lets only an entry's owner, the folder's
        // owner or root rename or remove it.
        EXPECT_EQ (::chmod (audio.getFullPathName().toRawUTF8(), 01777), 0);
        EXPECT_TRUE (outside.createDirectory());

        InstallerPackage::Builder builder ("Pelorin", "2.0.0");
        for (const auto* format : fiveFormats)
            builder.addPluginFormat (format, { "Pelorin" }, 100);
        EXPECT_TRUE (builder.writeTo (package).wasOk());
    }

    // Members are set up in this order, each path built from one above it, and all before the
    // constructor's body runs; moving work down would build the others from an object that does
    // not exist yet.
    TempFolder work;
    const juce::File root = work / "root";
    const juce::File audio = root.getChildFile ("Library/Audio");
    const juce::File plugIns = audio.getChildFile ("Plug-Ins");
    const juce::File outside = work / "outside";
    const juce::File package = work / "Pelorin.pkg";
};
} // namespace

// Whoever can rename a folder on the way can swap it for a link between the installer's check and
// its write. So a root run must accept just folders that are root's and that others cannot rename,
// as the four cases show.
TEST (InstallerPackage, RootsInstallEntersOnlyRootsFoldersThatNoOneElseCanSwap)
{
    const testing_support::AnotherUser nobody;
    // Giving files to another user takes rights that a normal test run may lack; the reason is
    // then reported as a skip and not as a failure.
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const struct
    {
        const char* what;
        std::function<void (const InSharedAudioRoot&)> prepare;
        const char* error; // null: installed
    } cases[] = {
        { "root's plug-in folder in root's sticky folder",
            [] (const InSharedAudioRoot& shared)
            {
                ASSERT_TRUE (shared.plugIns.createDirectory());
            },
            nullptr },
        { "another user's plug-in folder in root's sticky folder",
            [&nobody] (const InSharedAudioRoot& shared)
            {
                // Made first and given away after, so that the folder is in place and merely its
                // owner is wrong.
                ASSERT_TRUE (shared.plugIns.createDirectory());
                nobody.giveAway (shared.plugIns);
            },
            "Library/Audio/Plug-Ins\" is another user's (nobody)" },
        { "another user's link in the plug-in folder's place",
            [&nobody] (const InSharedAudioRoot& shared)
            {
                nobody.plantLink (shared.plugIns, shared.outside);
            },
            "Library/Audio/Plug-Ins\" is a link; the installer does not follow links" },
        { "root's folder that others may rename in",
            [] (const InSharedAudioRoot& shared)
            {
                // The same rights for everyone but without the sticky bit, so any user could
                // rename Plug-Ins although root owns it.
                ASSERT_EQ (::chmod (shared.audio.getFullPathName().toRawUTF8(), 0777), 0);
            },
            "Library/Audio\" can be changed by other users" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built anew for each case, since the cases change owners and rights in it.
        const InSharedAudioRoot shared;
        // An ASSERT inside prepare leaves only that lambda; this wrapper stops the test too,
        // before the tool runs on a half-prepared root.
        ASSERT_NO_FATAL_FAILURE (c.prepare (shared));

        const auto run = runTool ({ "-pkg", shared.package.getFullPathName(), "-target", shared.root.getFullPathName() });

        if (c.error == nullptr)
        {
            ASSERT_EQ (run.exitCode, 0) << run.output;
            for (const auto* format : fiveFormats)
                EXPECT_EQ (Quelm::getBundleVersion (bundlePath (shared.root, format, "Pelorin")), "2.0.0") << format;
            continue;
        }

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("The install failed.")) << run.output;
        EXPECT_TRUE (run.output.contains (c.error)) << run.output;

        // Nothing went where another user could take it over.
        EXPECT_TRUE (everythingBelow (shared.outside).isEmpty()) << everythingBelow (shared.outside).joinIntoString (", ");
        // A link also answers yes to isDirectory, hence the second condition. In that case the
        // check of the outside folder above is the one that counts.
        if (shared.plugIns.isDirectory() && ! shared.plugIns.isSymbolicLink())
        {
            EXPECT_TRUE (everythingBelow (shared.plugIns).isEmpty()) << everythingBelow (shared.plugIns).joinIntoString (", ");
        }
    }
}

// The same command runs twice as root and differs only in its environment: on its own it must
// refuse another user's home, and when it acts for that user it must accept it.
TEST (InstallerPackage, RootsInstallForAUserEntersThatUsersFoldersButRootsOwnRunDoesNot)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // The default root lies below the home of the user who asked for root's run.
    TempFolder work;
    const auto home = work / "home";
    const auto root = home.getChildFile ("root");
    ASSERT_TRUE (root.createDirectory());
    // Open to its owner alone, as a private home is. With root running the tool, it is the
    // ownership and not these rights that decides the outcome.
    ASSERT_EQ (::chmod (home.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (home));
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (root));

    InstallerPackage::Builder builder ("Orvant", "1.2.0");
    builder.addPluginFormat ("vst3", { "Orvant" }, 100);
    ASSERT_TRUE (builder.writeTo (work / "Orvant.pkg").wasOk());
    const juce::StringArray arguments { "-pkg", (work / "Orvant.pkg").getFullPathName(), "-target", root.getFullPathName() };

    const auto ownRun = runTool (arguments);
    EXPECT_EQ (ownRun.exitCode, 1) << ownRun.output;
    EXPECT_TRUE (ownRun.output.contains ("home\" is another user's (nobody)")) << ownRun.output;
    // The refusal must come before the first folder is made, or root would leave its own folders
    // in the user's home.
    EXPECT_FALSE (root.getChildFile ("Library").exists());

    const auto forTheUser = runTool (arguments, {}, { "PKEXEC_UID=" + juce::String ((int) nobody.uid()) });
    ASSERT_EQ (forTheUser.exitCode, 0) << forTheUser.output;
    EXPECT_EQ (Quelm::getBundleVersion (bundlePath (root, "vst3", "Orvant")), "1.2.0");
}

// Covers the gap between looking at a name and creating it. The installer is called in this
// process and not through the tool, because the hook that steps into the gap works here only.
TEST (InstallerPackage, AnotherUsersLinkClaimedWhileAFolderIsMadeIsNeverFollowed)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const InSharedAudioRoot shared;
    InstallerPackage package (shared.package);
    ASSERT_TRUE (package.open().wasOk());

    // The name was free when looked at; another user claims it before it is made.
    bool claimed = false;
    // Waits for the step just before the Plug-Ins folder is made; the steps for other folders pass
    // by. The flag is set first, so that the link is planted a single time.
    const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
        {
            if (juce::String (step) == "installer-before-making-folder" && detail == shared.plugIns.getFullPathName()
                && ! claimed)
            {
                claimed = true;
                nobody.plantLink (shared.plugIns, shared.outside);
            }
        });

    juce::StringArray transcript;
    const auto result = package.install (shared.root, [&transcript] (const juce::String& line)
        {
            transcript.add (line);
        });

    // Shows that the hook really ran. Without it, a renamed step would leave the race untested.
    EXPECT_TRUE (claimed);
    EXPECT_TRUE (result.failed()) << transcript.joinIntoString ("\n");
    // The wording differs from that for a link found beforehand, so it tells that the check made
    // after the creation caught it.
    EXPECT_TRUE (result.getErrorMessage().contains ("is a link of another user (nobody)")) << result.getErrorMessage();
    EXPECT_TRUE (everythingBelow (shared.outside).isEmpty()) << everythingBelow (shared.outside).joinIntoString (", ");
}

// In turn: no arguments, no target, a target without its value, an unknown option and an unknown
// format. These must end with 2, apart from the 1 of a failed installation, and before anything is
// installed.
TEST (InstallerPackage, CommandLineMistakesAreUsageErrors)
{
    for (const auto& arguments : { juce::StringArray {},
             juce::StringArray { "-pkg", "/tmp/x.pkg" },
             juce::StringArray { "-pkg", "/tmp/x.pkg", "-target" },
             juce::StringArray { "-pkg", "/tmp/x.pkg", "-target", "/", "-verbose", "1" },
             juce::StringArray { "--make-package", "/tmp/x.pkg", "--name", "A", "--version", "1",
                 "--formats", "vst4" } })
    {
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_FALSE (run.output.contains ("was successful"));
    }
}

//==============================================================================
TEST (InstallerChoiceChanges, ReadsTheChoicesFileAndRefusesOtherDocuments)
{
    TempFolder work;
    const auto file = work / "choices.xml";
    // Two formats give two changes, expected below in the order of the file.
    writeChoicesFile (file, { "vst2", "aax" });

    juce::Array<InstallerChoiceChanges::Change> changes;
    ASSERT_TRUE (InstallerChoiceChanges::load (file, changes).wasOk());
    ASSERT_EQ (changes.size(), 2);
    EXPECT_EQ (changes[0].choiceIdentifier, "choice.vst2");
    EXPECT_EQ (changes[1].choiceIdentifier, "choice.aax");
    EXPECT_EQ (changes[1].choiceAttribute, "selected");
    // The type is checked as well as the value: the plist's false must arrive as a boolean and not
    // as a text.
    EXPECT_TRUE (changes[1].attributeSetting.isBool());
    EXPECT_FALSE ((bool) changes[1].attributeSetting);

    const auto plist = [] (const juce::String& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    };

    // Apart from the first, these are well-formed XML with the wrong shape: a dictionary where the
    // list should be, a text where a choice should be, and a choice without its attributeSetting.
    for (const auto& bad : { juce::String ("not xml at all"),
             plist ("<dict><key>choiceIdentifier</key><string>choice.au</string></dict>"),
             plist ("<array><string>choice.au</string></array>"),
             plist ("<array><dict><key>choiceIdentifier</key><string>choice.au</string>"
                    "<key>choiceAttribute</key><string>selected</string></dict></array>") })
        EXPECT_TRUE (InstallerChoiceChanges::parse (bad, changes).failed()) << bad;

    // A missing file is an error and not an empty list, which would quietly install what the user
    // had switched off.
    EXPECT_TRUE (InstallerChoiceChanges::load (work / "missing.xml", changes).failed());
}

//==============================================================================
namespace
{
/** A package whose description is exactly these bytes, with one good plug-in. */
void writePackageWithManifest (const juce::File& package, const std::string& manifest)
{
    juce::ZipFile::Builder zip;
    // Takes a std::string with its length and not a juce::String, so bytes that are not valid
    // UTF-8 get into the package unchanged.
    zip.addEntry (new juce::MemoryInputStream (manifest.data(), manifest.size(), true), 0,
        InstallerPackage::manifestName, juce::Time::getCurrentTime());
    addText (zip, "choice.vst3/Good.vst3/Contents/Info.plist",
        InstallerPackage::Builder::makeInfoPlist ("Good", "com.quelm.good", "1.0.0"));
    // The QQQQ is there to be replaced by replaceBytes afterwards. It does not occur elsewhere in
    // the names or texts that are written here.
    addText (zip, "choice.vst3/Good.vst3/Contents/MacOS/QQQQ", "binary");

    juce::FileOutputStream out (package);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (zip.writeToStream (out, nullptr));
}

/** Exchanges every occurrence of some bytes in a file for others of the same length. */
void replaceBytes (const juce::File& file, const std::string& from, const std::string& to)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (file.loadFileAsData (block));
    std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    // A zip keeps offsets and name lengths, so a replacement of another length would break the
    // file itself and not just the name under test.
    ASSERT_EQ (from.size(), to.size());
    // The name stands in the entry's local header and again in the central directory, so both
    // places must be changed or they would disagree.
    for (auto pos = bytes.find (from); pos != std::string::npos; pos = bytes.find (from, pos + 1))
        bytes.replace (pos, from.size(), to);
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// The format goes in without quotes, so a case can give a number of any length exactly as it would
// stand in the JSON.
std::string manifestWith (const std::string& packageFormat, const std::string& name = "Good")
{
    return "{ \"packageFormat\": " + packageFormat + ", \"name\": \"" + name + "\", \"version\": \"1.0.0\", "
                                                                               "\"choices\": [ { \"identifier\": \"choice.vst3\", \"title\": \"VST3\", "
                                                                               "\"destination\": \"/Library/Audio/Plug-Ins/VST3/\" } ] }";
}
} // namespace

TEST (InstallerPackage, DescriptionsAndNamesThatAreNoSoundTextAreRefused)
{
    struct Case
    {
        const char* what;
        std::string manifest;
        const char* reason;
        const char* badName = nullptr; // bytes that replace "QQQQ" in an entry's name
    };

    // The first text ends in a lone E9, the second in two bytes of a character that needs three.
    // 4294967297 is 2 to the power of 32 plus 1, so kept in 32 bits it would pass as format 1, and
    // the 21 digits do not fit into 64 bits. In the last case F0 announces a character of four
    // bytes, but plain letters follow.
    const Case cases[] = {
        { "a description that is not UTF-8", manifestWith ("1", "Caf\xE9"), "it is not UTF-8 text" },
        { "a description cut inside a character", manifestWith ("1", "\xE2\x82"), "it is not UTF-8 text" },
        { "a format that wraps to 1 in 32 bits", manifestWith ("4294967297"), "format 4294967297" },
        { "a format of 21 digits", manifestWith ("123456789012345678901"), "gives no \"packageFormat\"" },
        { "a description nested too deeply", std::string (5000, '[') + std::string (5000, ']'), "the JSON text is nested too deeply" },
        { "an entry whose name is not UTF-8", manifestWith ("1"), "name is not UTF-8 text", "\xF0QQQ" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder work;
        const auto package = work / "odd.pkg";
        writePackageWithManifest (package, c.manifest);

        // Done after the package is written, so the bad bytes do not have to pass through a
        // juce::String on the way.
        if (c.badName != nullptr)
            replaceBytes (package, "QQQQ", c.badName);

        InstallerPackage opened (package);
        const auto result = opened.open();
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
    }

    // The same package with a sound description opens.
    TempFolder work;
    // The counterpart to the refusals: the same helper with a good description works, so it was
    // the altered part that was refused.
    writePackageWithManifest (work / "good.pkg", manifestWith ("1"));
    InstallerPackage good (work / "good.pkg");
    EXPECT_TRUE (good.open().wasOk());
}

TEST (InstallerChoiceChanges, MalformedChoicesFilesAreRefused)
{
    const std::string head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n<dict>\n");
    const std::string tail ("</dict>\n</array>\n</plist>\n");
    std::string deep;
    // Opened and never closed. The reader must give up on the depth or the missing ends without
    // running out of stack.
    for (int i = 0; i < 60000; ++i)
        deep += "<array>";
    // Builds a complete choice with one part exchanged. Setting and identifier go in unescaped,
    // which lets a case smuggle in markup or stray bytes.
    const auto change = [&] (const std::string& setting, const std::string& identifier = "choice.vst2")
    {
        return head + "<key>attributeSetting</key>" + setting + "\n<key>choiceAttribute</key><string>selected</string>\n"
               + "<key>choiceIdentifier</key><string>" + identifier + "</string>\n" + tail;
    };

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* reason;
    };

    // The reason tells at which stage a file is turned down: as bytes, as a property list, as a
    // choice, or as a single value. The 21 digits are well-formed XML, for instance, but the
    // number is beyond 64 bits.
    const Case cases[] = {
        { "a processing instruction that JUCE's parser loops on", "<plist><?x?>b</plist>", "not a property list" },
        { "the same inside a choice", change ("<false/><?x?>b"), "something other than a dictionary" },
        { "the same in the list of choices", "<plist><array><?x?>b</array></plist>", "not a property list" },
        { "bytes that are no UTF-8", change ("<false/>", "choice.vst\xF0"), "not UTF-8 text" },
        { "entities that expand a billion times",
            "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + change ("<string>&b;</string>"),
            "not a property list" },
        { "a setting beyond 64 bits", change ("<integer>123456789012345678901</integer>"), "is not a value" },
        { "nesting far too deep", head + deep + tail, "not a property list" },
    };

    TempFolder work;
    const auto file = work / "choices.xml";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        juce::Array<InstallerChoiceChanges::Change> changes;
        const auto result = InstallerChoiceChanges::load (file, changes);
        EXPECT_TRUE (result.failed());
        // A failed load must hand over no changes, not even those read before the fault, so a
        // caller cannot act on half a list.
        EXPECT_TRUE (changes.isEmpty());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
    }
}

namespace
{
// Tells a hang from a failure: ended is true only if the tool was seen to end by itself, and the
// exit code and output are filled in just then. A tool that did not start also leaves ended false.
struct BoundedRun
{
    bool ended = false;
    int exitCode = -1;
    juce::String output; // standard output and error
};

/** Runs the tool and waits for it at most boundMs: one that has not ended by
        then hangs, and is killed. A parser that loops also allocates without
        end, so the tool may not take the machine's memory meanwhile. */
BoundedRun runToolWithinBound (const juce::StringArray& arguments, int boundMs)
{
    juce::StringArray command;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves more address space than any limit would allow; it watches the resident size itself.
    const char* options = std::getenv ("ASAN_OPTIONS");
    // Added behind the options already set, so that those still apply to the tool.
    command.addArray ({ "/usr/bin/env", "ASAN_OPTIONS=" + juce::String (options != nullptr ? options : "") + ":hard_rss_limit_mb=2048" });
#else
    // 4294967296 bytes are 4 GiB of address space. Beyond that an allocation fails, which ends a
    // parser that loops and allocates.
    command.addArray ({ "/usr/bin/prlimit", "--as=4294967296", "--" });
#endif
    command.add (installerBinary().getFullPathName());
    command.addArray (arguments);

    BoundedRun run;
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    // Asked once a round: JUCE reaps the child on the answer that it has
    // ended, and a second question would lose its exit code.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    bool running = true;
    // The question comes first in the condition, so running holds the newest answer when the
    // deadline ends the loop, and the code below uses it without asking again.
    while ((running = child.isRunning()) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    run.ended = ! running;
    if (! run.ended)
    {
        child.kill();
        return run;
    }

    // Read only after the end, unlike in runTool, so the output has to fit into the pipe: a tool
    // that fills it would wait for a reader and be taken for a hang.
    run.output = child.readAllProcessOutput();
    run.exitCode = (int) child.getExitCode();
    return run;
}
} // namespace

TEST (InstallerPackage, AChoicesFileThatWouldHangTheParserEndsWithAClearError)
{
    // Skipped at the start, before a package is built, since the tool could not even load under
    // the cap.
    if (testing_support::builtWithThreadSanitizer)
        GTEST_SKIP() << "the tool runs with its address space capped at 4 GiB, and a ThreadSanitizer build maps "
                        "its shadow memory far beyond that at the start";

    TempFolder work;
    const auto root = work / "root";
    const auto package = work / "Alpha.pkg";
    const auto choices = work / "Alpha.choices.xml";
    ASSERT_TRUE (root.createDirectory());

    InstallerPackage::Builder builder ("Alpha", "2.0.0");
    builder.addPluginFormat ("vst3", { "Alpha" }, 100);
    ASSERT_TRUE (builder.writeTo (package).wasOk());
    // A good frame around the one instruction under test, so the parser gets as far as the list
    // before it meets it.
    ASSERT_TRUE (choices.replaceWithText ("<?xml version=\"1.0\"?>\r\n<plist version=\"1.0\"><array><?x?>b</array></plist>\r\n"));

    // The tool ends within milliseconds; the bound only tells a hang from a loaded machine.
    const auto run = runToolWithinBound ({ "-pkg", package.getFullPathName(), "-applyChoiceChangesXML",
                                             choices.getFullPathName(), "-target", root.getFullPathName() },
        60000);

    // Stops the test here, because without an end there is no exit code or output to judge.
    ASSERT_TRUE (run.ended) << "the installer hangs on the choices file";
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Error - the choice changes file is not valid: it is not a property list")) << run.output;
    EXPECT_TRUE (run.output.contains ("The install failed.")) << run.output;
    // The choices must be understood before anything is installed; a root with files in it would
    // mean that the tool had begun without them.
    EXPECT_TRUE (everythingBelow (root).isEmpty());
}
