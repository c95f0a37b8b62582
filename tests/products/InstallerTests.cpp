/*
 * Checks how a product's package gets installed, first end to end through a ProductManager and
 * then piece by piece through static members of StartInstallerJob. In the fixture tests a package
 * is queued by path and product id, and messages are pumped until its job has gone. The test then
 * compares the recorded errors and messages, the bundles on disk and the saved version. The later
 * tests need no manager: they call the code for the choices file, the shell script, the label and
 * the version record directly. The product record and the package builder state the same version
 * separately, so a change to one has to be made in the other.
 */
#include "tests/products/ProductTestSupport.h"

#include "platform/AuthorizationLauncher.h"
#include "platform/InstallerChoiceChanges.h"
#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "platform/ProgramForRoot.h"
#include "products/StartInstallerJob.h"
#include "support/DistributedMessenger.h"
#include "support/ElevatedSession.h"
#include "support/SystemQueries.h"
#include "tests/support/ScopedDirectLauncher.h"

#include <cstdlib>
#include <optional>
#include <string>

// The installer runs for real: the job's script goes through the process-wide
// root shell to the built quelm-installer, which installs below the test's
// root. The shell is started without a launcher in front of it (CI runs as
// root; elsewhere it then runs with the user's own rights), so nothing asks.

namespace
{
using testing_support::pumpUntil;
using Job = ProductManager::StartInstallerJob;

using testing_support::ScopedDirectLauncher;

/** Sets an environment variable for one test. */
class ScopedEnvironment
{
public:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    ScopedEnvironment (const char* nameToUse, const juce::String& value) : name (nameToUse)
    {
        // The old value is copied because the pointer from getenv may no longer be valid once
        // setenv has changed the variable.
        if (const char* old = std::getenv (name))
            previous = std::string (old);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        // A variable that did not exist before is removed again, since being set to nothing is not
        // the same as being unset.
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// Hears the manager on two channels: errors arrive through Listener, progress through
// ActionListener. They land in separate lists, so the order between an error and a message is not
// recorded.
struct InstallRecorder : ProductManager::Listener, juce::ActionListener
{
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void actionListenerCallback (const juce::String& message) override
    {
        // The manager sends action messages on other subjects too; dropping them lets the tests
        // compare the whole list, count and order included.
        if (message.startsWith ("install:"))
            messages.add (message);
    }

    juce::StringArray errors, messages;
};

// VST2 and AAX stay as makeData leaves them, so a test that depends on either sets it itself.
ProductData pelorinData (int id = 7)
{
    auto data = product_tests::makeData (id, "PELORIN", "main", "Pelorin 3");
    data.VERSION = "3.2.0";
    data.HAS_AU = true;
    data.HAS_VST3 = true;
    data.HAS_CLAP = true;
    return data;
}

juce::File bundle (const juce::String& folder, const juce::String& name)
{
    // The two parts are joined as plain text, so the folder has to end with a slash.
    return platform::Locations::system (folder + name);
}

juce::File auBundle() { return bundle ("/Library/Audio/Plug-Ins/Components/", "Pelorin.component"); }
juce::File vst3Bundle() { return bundle ("/Library/Audio/Plug-Ins/VST3/", "Pelorin.vst3"); }
juce::File clapBundle() { return bundle ("/Library/Audio/Plug-Ins/CLAP/", "Pelorin.clap"); }

// Opens the settings file anew on each call and so sees what a job has just written. The fallback
// text lets a test tell "nothing recorded" from a real version.
juce::String savedVersion()
{
    const Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("PELORIN"));
    return file.get<juce::String> ("/version", "(none)");
}

/** A package of the product's formats with the bundles at version 3.2.0. */
void writePackage (const juce::File& file)
{
    // The formats match the three that pelorinData switches on. A fatal assertion in here leaves
    // only this helper, not the test that called it.
    platform::InstallerPackage::Builder builder ("Pelorin", "3.2.0");
    for (auto* format : { "au", "vst3", "clap" })
        ASSERT_TRUE (builder.addPluginFormat (format, { "Pelorin" }, 64));

    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (builder.writeTo (file).wasOk());
}
} // namespace

//==============================================================================
class Installer : public product_tests::ManagerFixture
{
protected:
    Installer()
    {
        // Both registrations come before a test can queue a job, so no message of a run is missed.
        manager = makeManager();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        add (*manager, pelorinData());
    }

    ~Installer() override
    {
        // The recorder is never unregistered, so the manager has to go while the recorder still
        // exists.
        manager.reset();
    }

    /** Queues the package and waits until the job has gone and its messages are in. */
    void install (const juce::File& package, int id = 7)
    {
        manager->startInstaller (package.getFullPathName(), id);
        waitForInstaller (id);
    }

    void waitForInstaller (int id)
    {
        // Waits by pumping messages, not by sleeping, so that what the job posts to the message
        // thread is delivered meanwhile. If the time runs out, the assertion returns at once and
        // the extra pumping below is skipped.
        ASSERT_TRUE (pumpUntil ([&]
            {
                return ! manager->isInstallerQueuedOrRunning (id);
            },
            30000));
        pumpUntil ([]
            {
                // Never true, so the pumping lasts its full 100 ms; the result says nothing and is
                // not checked.
                return false;
            },
            100); // the job's last posts
    }

    // Only names a file; the folder need not exist until something is written there.
    juce::File packageFile (const juce::String& name = "Pelorin.pkg") const
    {
        return platform::Locations::temporaryFolder().getChildFile (name);
    }

    // Declared before the manager, so the direct launcher is in place before the manager is made
    // and is taken away only after it has gone.
    ScopedDirectLauncher launcher;
    InstallRecorder recorder;
    std::unique_ptr<ProductManager> manager;
};

TEST_F (Installer, InstallsTheAllowedFormatsAndRecordsTheVersion)
{
    // The root shell must get the root from the job, not from an environment
    // that points elsewhere (or, after pkexec, nowhere).
    testing_support::TempFolder decoy;
    const ScopedEnvironment environment ("QUELM_ROOT", decoy.get().getFullPathName());

    const auto package = packageFile();
    writePackage (package);
    // With one present format switched off, the job also needs a choices file, so the check for
    // leftovers below covers that file as well.
    manager->pluginFormats.vst3 = false;

    install (package);

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_EQ (recorder.messages, juce::StringArray ({ "install:start:Pelorin  3.2.0", "install:finished" }));

    EXPECT_TRUE (auBundle().isDirectory());
    EXPECT_TRUE (clapBundle().isDirectory());
    EXPECT_FALSE (vst3Bundle().exists());
    // Read from the bundles themselves, which shows what was really installed; the recorded
    // version is checked separately below.
    EXPECT_EQ (Quelm::getBundleVersion (auBundle()), "3.2.0");
    EXPECT_EQ (Quelm::getBundleVersion (clapBundle()), "3.2.0");

    EXPECT_EQ (savedVersion(), "3.2.0");

    // The package is gone, and nothing of the run (transcript, choices) was left beside it.
    EXPECT_FALSE (package.exists());
    EXPECT_EQ (package.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    EXPECT_EQ (decoy.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (Installer, FailedInstallationKeepsThePackageAndRecordsNothing)
{
    const auto package = packageFile();
    ASSERT_TRUE (package.getParentDirectory().createDirectory());
    ASSERT_TRUE (package.replaceWithText ("not a package"));

    install (package);

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Pelorin  3.2.0 failed to install." }));
    // "install:finished" is sent after a failure too: it marks the end of the run, not its
    // success. Only the error tells the two apart.
    EXPECT_EQ (recorder.messages, juce::StringArray ({ "install:start:Pelorin  3.2.0", "install:finished" }));
    EXPECT_EQ (savedVersion(), "(none)");
    EXPECT_TRUE (package.existsAsFile());
}

TEST_F (Installer, MissingPackageFails)
{
    // Nothing creates this file, so the request is accepted and fails with the same error as an
    // unreadable package.
    install (packageFile ("Gone.pkg"));

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Pelorin  3.2.0 failed to install." }));
    EXPECT_EQ (savedVersion(), "(none)");
}

TEST_F (Installer, RefusedWhileAPluginOfTheFamilyRuns)
{
    Quelm::DistributedMessenger plugin;
    plugin.addObserver ("com.quelm.pelorin.ask_is_running", [&]
        {
            // The question carries the family's name in lower case, while the answer has one fixed
            // name without a family.
            plugin.post ("com.quelm.ardeno.is_running_yes");
        });
    manager->setRunningAnswerWait (1000); // the answer ends the wait

    const auto package = packageFile();
    writePackage (package);

    install (package);

    EXPECT_EQ (recorder.errors,
        juce::StringArray ({ "Pelorin  3.2.0 is currently running. Please exit your DAW before installing." }));
    // The refusal comes before the job reports a start, so neither "install:start" nor
    // "install:finished" is seen.
    EXPECT_TRUE (recorder.messages.isEmpty());
    EXPECT_TRUE (package.existsAsFile());
    EXPECT_FALSE (auBundle().exists());
    EXPECT_EQ (savedVersion(), "(none)");
}

TEST_F (Installer, HostilePackagePathRunsOnlyWhatItNames)
{
    // Each quoting mistake would run one of these and leave its marker file;
    // the "/" inside the commands makes the path cross folders, which exist.
    const auto base = root.get().getFullPathName();
    // A shell expands $(...) and backticks both in bare text and inside double quotes, and the
    // third command stands behind a double quote that would close such a string. Only single
    // quoting leaves all three as plain characters.
    const auto folder = base + "/a$(touch " + base + "/marker1)b/c`touch " + base + "/marker2`d/e\"$(touch "
                        + base + "/marker3)\"f";
    const juce::File package (folder + "/it's \"q\" $HOME ; x & y.pkg");
    writePackage (package);

    manager->pluginFormats.vst3 = false; // so the choices file, named after the package, is in the script too

    install (package);

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    // The bundle shows that the odd path reached the installer intact; missing markers alone would
    // also fit a script that never ran.
    EXPECT_TRUE (auBundle().isDirectory());
    EXPECT_FALSE (vst3Bundle().exists());
    EXPECT_FALSE (package.exists());

    for (auto* marker : { "marker1", "marker2", "marker3" })
        EXPECT_FALSE (root.get().getChildFile (marker).exists()) << marker;
}

TEST_F (Installer, NoSecondJobWhileOneIsQueuedOrRunning)
{
    add (*manager, []
        {
            auto data = pelorinData (8);
            data.DISPLAY_NAME = "Pelorin FX";
            return data;
        }());

    const auto package = packageFile();
    writePackage (package);
    const auto other = packageFile ("Other.pkg");
    // writePackage has to come first, because it creates the folder that this file goes into.
    ASSERT_TRUE (other.replaceWithText ("not a package"));

    {
        // Holding the root shell keeps the first job from finishing meanwhile.
        const juce::ScopedLock heldShell (ElevatedSession::getInstance().getLock());

        manager->startInstaller (package.getFullPathName(), 7);
        // The repeated request for product 7 is dropped while the first is pending: the messages
        // below hold a single start for it.
        manager->startInstaller (package.getFullPathName(), 7);
        // Another product is not refused but queued, even though it belongs to the same family.
        manager->startInstaller (other.getFullPathName(), 8);

        EXPECT_TRUE (manager->isInstallerQueuedOrRunning (7));
        EXPECT_TRUE (manager->isInstallerQueuedOrRunning (8));
        EXPECT_FALSE (manager->isInstallerQueuedOrRunning (9));
        EXPECT_TRUE (manager->isInstallerRunning());
    }

    // The lock must be released by now, since the jobs cannot finish while this thread holds the
    // shell.
    waitForInstaller (7);
    waitForInstaller (8);

    // The first run's end comes before the second one's start, so the jobs ran one after the
    // other. The second one's failure left the first one's bundle in place.
    EXPECT_EQ (recorder.messages, juce::StringArray ({ "install:start:Pelorin  3.2.0", "install:finished",
                                      "install:start:Pelorin FX 3.2.0", "install:finished" }));
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Pelorin FX 3.2.0 failed to install." }));
    EXPECT_TRUE (auBundle().isDirectory());

    // Once the job has gone, the product may be installed again.
    EXPECT_FALSE (manager->isInstallerQueuedOrRunning (7));
}

//==============================================================================
TEST (InstallerChoices, OnlyPresentFormatsThatAreSwitchedOffAreLeftOut)
{
    struct Case
    {
        bool vst2, vst3, au, aax; // what the product has
        ProductManager::PluginFormats switches;
        // Compared in order: VST2, VST3, AU, AAX.
        juce::StringArray expected; // choice identifiers
    };

    ProductManager::PluginFormats allOn, vst2Off, aaxOff, allOff;
    vst2Off.vst2 = false;
    aaxOff.aax = false;
    // CLAP is off here as well, and every case's product has it, but the choices file gets no
    // entry for it: the last case expects four identifiers, not five.
    allOff.vst2 = allOff.vst3 = allOff.au = allOff.aax = allOff.clap = false;

    const Case cases[] = {
        { true, false, true, false, vst2Off, { "choice.vst2" } },
        { true, true, true, true, allOn, {} },
        { false, true, true, true, aaxOff, { "choice.aax" } },
        { false, true, false, false, vst2Off, {} }, // has no VST2 to leave out
        { true, true, true, true, allOff, { "choice.vst2", "choice.vst3", "choice.au", "choice.aax" } },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so that the count of zero files below cannot be upset by an
        // earlier case.
        testing_support::TempFolder temp;
        auto data = pelorinData();
        data.HAS_VST2 = c.vst2;
        data.HAS_VST3 = c.vst3;
        data.HAS_AU = c.au;
        data.HAS_AAX = c.aax;
        data.HAS_CLAP = true;

        juce::File choicesFile;
        const auto option = Job::writeChoicesFile (data, c.switches, juce::File ("/somewhere/Pelorin 3.2.pkg"),
            temp.get(), choicesFile);

        // With nothing to leave out there is neither an option nor a file, so there is nothing to
        // load and the case ends here.
        if (c.expected.isEmpty())
        {
            EXPECT_TRUE (option.isEmpty());
            EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            continue;
        }

        // Only the last extension is replaced: "Pelorin 3.2.pkg" keeps the ".2" and becomes
        // "Pelorin 3.2.choices.xml". The file goes to the folder passed in, not beside the
        // package.
        EXPECT_EQ (choicesFile, temp.get().getChildFile ("Pelorin 3.2.choices.xml"));
        EXPECT_EQ (option, "-applyChoiceChangesXML '" + choicesFile.getFullPathName() + "'");

        juce::Array<platform::InstallerChoiceChanges::Change> changes;
        ASSERT_TRUE (platform::InstallerChoiceChanges::load (choicesFile, changes).wasOk());

        juce::StringArray identifiers;
        for (const auto& change : changes)
        {
            identifiers.add (change.choiceIdentifier);
            EXPECT_EQ (change.choiceAttribute, "selected");
            // The type is checked as well as the value, because a var holding 0 would also convert
            // to false.
            EXPECT_TRUE (change.attributeSetting.isBool() && ! (bool) change.attributeSetting);
        }
        EXPECT_EQ (identifiers, c.expected);
    }
}

TEST (InstallerChoices, FileTextHasCrLfLinesAndTheInstallersLayout)
{
    testing_support::TempFolder temp;
    auto data = pelorinData();
    // The product must have the format, or switching it off would write no file at all.
    data.HAS_VST2 = true;
    ProductManager::PluginFormats switches;
    switches.vst2 = false;

    juce::File choicesFile;
    Job::writeChoicesFile (data, switches, juce::File ("/x/Pelorin.pkg"), temp.get(), choicesFile);

    juce::MemoryBlock bytes;
    // Loaded as raw bytes, because reading the file as a string would drop a byte-order mark
    // unseen.
    ASSERT_TRUE (choicesFile.loadFileAsData (bytes));
    const auto text = bytes.toString();

    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r\n"
        "<plist version=\"1.0\">\r\n<array>\r\n"
        "\t<dict>\r\n"
        "\t\t<key>attributeSetting</key>\r\n\t\t<false/>\r\n"
        "\t\t<key>choiceAttribute</key>\r\n\t\t<string>selected</string>\r\n"
        "\t\t<key>choiceIdentifier</key>\r\n\t\t<string>choice.vst2</string>\r\n"
        "\t</dict>\r\n"
        "</array>\r\n</plist>\r\n";

    EXPECT_EQ (text, expected);
    EXPECT_NE ((juce::uint8) text[0], 0xef); // no byte-order mark
}

TEST (InstallerScript, EveryPathIsSingleQuoted)
{
    const juce::File package ("/tmp/it's $(x) `y` \"z\".pkg");
    const juce::File output ("/tmp/private/out.txt");
    // The option text goes into the script as it stands, so it must arrive already quoted, as
    // writeChoicesFile returns it.
    const auto script = Job::createInstallerScript (package, "-applyChoiceChangesXML '/tmp/c.xml'", output);

    const auto q = [] (const juce::String& text)
    {
        // Nothing can be escaped inside single quotes, so each quote in the text closes the
        // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        return "'" + text.replace ("'", "'\\''") + "'";
    };

    // Root runs this runner, as ProgramForRoot names it, to run the installer.
    const auto program = platform::ProgramForRoot::find (::geteuid());
    ASSERT_TRUE (program.has_value());

    // With exec the runner takes the shell's place, so its exit status is the script's own.
    EXPECT_EQ (script, "#!/bin/sh\nexec "
                           + q (program->getFullPathName()) + " --runInstaller"
                           + " -pkg '/tmp/it'\\''s $(x) `y` \"z\".pkg'"
                           + " -applyChoiceChangesXML '/tmp/c.xml'"
                           + " -target " + q (platform::PortSettings::getRoot().getFullPathName())
                           + " > '/tmp/private/out.txt'\n");

    // Without options there is no gap for them.
    EXPECT_TRUE (Job::createInstallerScript (package, {}, output).contains ("\"z\".pkg' -target "));

    // A path with a line break could end the command; none is run at all.
    EXPECT_TRUE (Job::createInstallerScript (juce::File ("/tmp/a\nrm -rf b.pkg"), {}, output).isEmpty());
}

TEST (InstallerLabel, TrailingDigitsOfTheNameGiveWayToTheVersion)
{
    auto data = pelorinData();
    // "Pelorin 3" loses its digit but keeps the space before it, and the label adds another before
    // the version, hence two spaces.
    EXPECT_EQ (Job::getInstallerLabel (data), "Pelorin  3.2.0");

    data.DISPLAY_NAME = "Brenmar";
    data.VERSION = "1.0";
    EXPECT_EQ (Job::getInstallerLabel (data), "Brenmar 1.0");

    data.DISPLAY_NAME = "X2 Synth 128";
    // All of "128" goes, but the 2 in "X2" stays because it is not at the end.
    EXPECT_EQ (Job::getInstallerLabel (data), "X2 Synth  1.0");
}

TEST (InstalledVersion, IsRecordedUnderTheCheckedFamilyNameOnly)
{
    // Has to come before the shared folder is looked up, so that the path lies below the test's
    // root.
    testing_support::ScopedTestRoot root;
    const auto shared = platform::Locations::commonDocuments();

    // The list's raw key could lead out of the shared folder; the checked display name cannot.
    auto data = pelorinData();
    data.FAMILY = "../../Escaped";
    data.familyName = "Pelorin";
    Job::saveInstalledVersion (data);

    EXPECT_EQ (savedVersion(), "3.2.0");
    EXPECT_FALSE (shared.getSiblingFile ("escaped").exists());
    EXPECT_FALSE (shared.getParentDirectory().getSiblingFile ("escaped").exists());

    // A record without a usable name writes nothing.
    for (auto* name : { "", "..", "a/b", "new\nline" })
    {
        data.familyName = name;
        // Differs from the version saved above, so a write under the old name would show in the
        // check after the loop.
        data.VERSION = "9.9.9";
        Job::saveInstalledVersion (data);
    }

    EXPECT_EQ (savedVersion(), "3.2.0");
    // The one folder is that of the valid record; a name accepted by mistake could have added a
    // second.
    EXPECT_EQ (shared.getChildFile ("Quelm").getNumberOfChildFiles (juce::File::findDirectories), 1);
}
