/*
 * Runs uninstalls against a temporary library and system folders and checks what stays on disk,
 * how the product's state ends and what was reported and logged. A test writes its files first,
 * registers a product whose file list names them, then starts deleteProduct() and pumps the
 * message loop until the job's closing message has arrived and the product is idle. A recorder
 * attached to the manager for the whole test collects the callbacks, so its lists keep growing
 * unless a test clears them. Where something is left behind, the test also waits for the
 * verification that follows, because that decides the final state. Some tests act as a second user
 * or step in between two deletes through a hook, and skip themselves if the machine does not allow
 * the setup.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedDirectLauncher.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedUndeletable.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/AuthorizationLauncher.h"
#include "platform/Descriptor.h"
#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "support/ElevatedSession.h"

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Uninstalling runs the real job on the manager's pool A against real files
// below the test's root; plug-in bundles go through the process-wide root
// shell, started directly (CI runs as root) or through a launcher that
// stands for a user dismissing the system's prompt.

namespace
{
using namespace testing_support;
using product_tests::bytesOf;
using product_tests::entry;
using product_tests::makeData;
using product_tests::writeBundle;
using Action = product::Instance::ProdAction;

/** What the views would see of the uninstall. */
struct UninstallRecorder : ProductManager::Listener, juce::ActionListener
{
    explicit UninstallRecorder (ProductManager& m) : manager (m)
    {
        // The manager reports over two channels: state, progress and errors go to its listeners,
        // while text messages such as "flash:delete:5" go to its action listeners. The helpers
        // below need both.
        manager.addListener (this);
        manager.addActionListener (this);
    }

    ~UninstallRecorder() override
    {
        manager.removeListener (this);
        manager.removeActionListener (this);
    }

    // Keeps each action once, in the order of first appearance. The updates uninstalling,
    // uninstalling, none give { uninstalling, none }, but an early update with no action would put
    // none first and a later return to it would not show.
    void stateUpdated (int id) override { actions.addIfNotAlreadyThere ((int) manager.getProduct (id).action.load()); }
    void progressUpdated (int id) override { progress.add (manager.getProduct (id).progress.actionProgress.load()); }
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    ProductManager& manager;
    juce::Array<int> actions;
    juce::Array<double> progress;
    juce::StringArray errors, messages;
};

/** A launcher that ends as one does when the user dismisses the system's
    prompt, for one test. */
class ScopedDismissedPrompt
{
public:
    ScopedDismissedPrompt() : previous (platform::AuthorizationLauncher::getCurrent())
    {
        // The elevated session is shared by the whole process. One left open by an earlier test
        // has to go first, or the replaced launcher might not be used at all.
        ElevatedSession::getInstance().close();
        // The shell ends at once with status 126, the same number that is passed as the second
        // argument, so no real prompt is ever shown.
        platform::AuthorizationLauncher::setCurrent (platform::AuthorizationLauncher ({ "/bin/sh", "-c", "exit 126" }, 126));
    }

    ~ScopedDismissedPrompt()
    {
        // Closed before the old launcher returns, so that no session begun under the substitute
        // carries over into the next test.
        ElevatedSession::getInstance().close();
        platform::AuthorizationLauncher::setCurrent (previous);
    }

private:
    platform::AuthorizationLauncher previous;
};

// The three parts are joined with nothing between them, so the folder has to end with a slash and
// the extension has to bring its dot.
juce::File bundleOf (const platform::InstallerPackage::PluginFormat& format, const juce::String& name)
{
    return platform::Locations::system (juce::String (format.folder) + name + format.extension);
}

juce::File legacyBundleOf (const juce::String& name)
{
    return platform::Locations::system ("/Library/Application Support/Digidesign/Plug-Ins/" + name + ".dpm");
}

//==============================================================================
class Uninstall : public product_tests::ManagerFixture
{
protected:
    Uninstall()
    {
        // List entries are written against this placeholder: "$pelorin$/Presets/a.fxp" becomes
        // Presets/a.fxp below the library folder. It has to be set before a product's list is
        // parsed or its files are looked up.
        manager->placeholders["$pelorin$"] = library.getFullPathName();
        library.createDirectory();
    }

    // Runs before the members are destroyed, so jobs are stopped while the recorder and the
    // manager they report through still exist.
    ~Uninstall() override { manager->stopAll(); }

    /** A product in the given state whose list the server gave as these entries. */
    void addProduct (ProductData data, ProductState state, const juce::Array<juce::var>& entries)
    {
        // Taken now because the data is moved into the manager two lines further down.
        const auto id = data.PRODUCT_ID;
        // waitForCheck() compares the product's verifiedAgainst with this same stamp, so a product
        // added in another way could leave it waiting until the timeout.
        data.LAST_MODIFICATION = stamp;
        add (*manager, std::move (data));
        // State and completion are set by hand, without a check of the disk. Starting from 1.0
        // makes a later 0.0 proof that the uninstall reset it.
        manager->getProduct (id).state = state;
        manager->getProduct (id).progress.completion = 1.0;
        manager->parseFileList (id, product_tests::listJson (entries));
    }

    /** Uninstalls and waits for the job's last message and what it posted. */
    void uninstall (int id)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // to its own expectations.
        ASSERT_TRUE (manager->deleteProduct (id));
        ASSERT_TRUE (pumpUntil ([&]
            {
                // Both conditions are needed, as the message and the return to idle are separate
                // events. Messages are never cleared here, so a second uninstall of the same id in
                // one test would find the old message and might not wait; use a new id instead.
                return recorder.messages.contains ("flash:delete:" + juce::String (id))
                       && manager->getProduct (id).isIdle();
            }));
    }

    /** Waits for the verification that the uninstall posted. */
    void waitForCheck (int id)
    {
        ASSERT_TRUE (pumpUntil ([&]
            {
                // Being idle is not enough, since the product can be idle before the posted
                // verification has begun.
                return manager->getProduct (id).verifiedAgainst == stamp && manager->getProduct (id).isIdle();
            }));
    }

    // Creates missing parent folders and replaces an existing file. The default text is the one
    // that bytesOf ("content") describes in the lists, so a file written without a text matches
    // its entry.
    juce::File write (const juce::String& relativePath, const juce::String& text = "content") const
    {
        const auto file = library.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    const juce::String stamp { "2024-06-01 12:00:00" };
    const juce::File library = root.get().getChildFile ("Content/Pelorin library");
    // Declared before the recorder, which registers with it on construction and unregisters on
    // destruction. Swapping the two would leave the recorder with a manager that does not exist
    // yet, or no longer does.
    std::unique_ptr<ProductManager> manager = makeManager();
    UninstallRecorder recorder { *manager };
};
} // namespace

//==============================================================================
TEST_F (Uninstall, AnExpansionLeavesOnlyWhatItDidNotList)
{
    const auto bank = write ("Presets/Bank/AR One.fxp");
    write ("Presets/Bank/AR Two.fxp");
    const auto sample = write ("Samples/Strings/Long.plrs");
    // Not in the product's list. It also keeps Presets/Bank from becoming empty, so that folder
    // has to stay as well.
    const auto mine = write ("Presets/Bank/My Own.fxp");
    const auto outside = root.get().getChildFile ("Content/outside.txt");
    outside.replaceWithText ("not the product's");

    // The last two entries have nothing to delete: one file is already gone, and
    // "$pelorin$/../outside.txt" leads out of the library to Content/outside.txt. Neither may
    // raise an error, and the outside file must survive.
    addProduct (makeData (5, "PELORIN", "exp", "Strings"), ProductState::installed,
        { entry ("$pelorin$/Presets/Bank/AR One.fxp", bytesOf ("content"), {}),
            entry ("$pelorin$/Presets/Bank/AR Two.fxp", bytesOf ("content"), {}),
            entry ("$pelorin$/Samples/Strings/Long.plrs", bytesOf ("content"), {}),
            entry ("$pelorin$/Presets/Gone/Missing.fxp", bytesOf ("already gone"), {}),
            entry ("$pelorin$/../outside.txt", bytesOf ("content"), {}) });

    LogCapture log;
    uninstall (5);

    EXPECT_FALSE (bank.exists());
    EXPECT_FALSE (sample.exists());
    EXPECT_FALSE (sample.getParentDirectory().exists());          // emptied: removed
    EXPECT_TRUE (library.getChildFile ("Samples").isDirectory()); // only the direct parents are tried
    EXPECT_TRUE (mine.existsAsFile());
    EXPECT_TRUE (outside.existsAsFile());

    const auto& product = manager->getProduct (5);
    EXPECT_EQ (product.state.load(), ProductState::notInstalled);
    EXPECT_EQ (product.progress.completion.load(), 0.0);
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_EQ (log.count ("Deleting product: Strings", Quelm::LogLevel::warning), 1);

    // The animation ran: "uninstalling" with progress rising to 1, then no action again.
    EXPECT_EQ (recorder.actions, juce::Array<int> ({ (int) Action::uninstalling, (int) Action::none }));
    ASSERT_FALSE (recorder.progress.isEmpty());
    EXPECT_EQ (recorder.progress.getLast(), 1.0);
}

// The listed file lies directly in the library, so the library is its direct parent and ends up
// empty. Unlike an emptied folder deeper down, it must stay.
TEST_F (Uninstall, TheFamilysFolderOutlivesItsLastProduct)
{
    const auto readMe = write ("Read Me.txt");
    addProduct (makeData (12, "PELORIN", "exp", "Read Me"), ProductState::installed,
        { entry ("$pelorin$/Read Me.txt", bytesOf ("content"), {}) });

    uninstall (12);

    EXPECT_FALSE (readMe.exists());
    EXPECT_TRUE (library.isDirectory());
}

// Another user tries to make the library's content folders at every step of
// an uninstall and once after it: in a library open to all, a content folder
// that became empty keeps its name the user's.
TEST_F (Uninstall, TheLibrarysContentFoldersOutliveWhatLayInThem)
{
    const AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const auto sample = write ("Samples/Long.plrs");
    const auto bank = write ("Presets/Bank/AR One.fxp");
    // Mode 01777 lets every user create entries here, while the sticky bit keeps them from
    // removing those of others. The other user could therefore take the name Presets or Samples
    // the moment it became free.
    ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), 01777), 0);
    addProduct (makeData (13, "PELORIN", "exp", "Strings"), ProductState::installed,
        { entry ("$pelorin$/Samples/Long.plrs", bytesOf ("content"), {}),
            entry ("$pelorin$/Presets/Bank/AR One.fxp", bytesOf ("content"), {}) });

    // With a descriptor of the library itself, mkdirat() needs no search permission on the folders
    // above it, which the other user may lack.
    const platform::Descriptor held (::open (library.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE (held.isValid());
    juce::StringArray othersMade;
    // Atomic because the hook is called from the uninstall job, which runs on a pool thread.
    std::atomic<int> tries { 0 };

    const auto othersTry = [&] (const juce::String& when)
    {
        ++tries;

        for (auto* name : { "Presets", "Samples" })
            if (other.tries ([&]
                    {
                        // Fails while the name exists, so a success means that the folder was gone
                        // at that moment.
                        return ::mkdirat (held.get(), name, 0755) == 0;
                    }))
                othersMade.add (when + ": " + name);
    };

    {
        const ScopedRaceHook hook ([&] (const char* step, const juce::String&)
            {
                if (juce::String (step) == "uninstall-before-delete")
                    othersTry (step);
            });

        uninstall (13);
    }

    othersTry ("after the uninstall");

    // Two listed files give two calls from the hook, and the call after the uninstall makes three.
    // Without this count, an empty othersMade could also mean that the hook never ran.
    EXPECT_EQ (tries.load(), 3);
    EXPECT_TRUE (othersMade.isEmpty()) << othersMade.joinIntoString (", ");
    EXPECT_FALSE (sample.exists());
    EXPECT_FALSE (bank.getParentDirectory().exists()); // deeper, emptied: removed
    // Samples was the direct parent of the deleted file and is now empty, yet it stays because it
    // lies directly below the library. Presets/Bank, one level deeper, does not.
    EXPECT_TRUE (library.getChildFile ("Samples").isDirectory());
    EXPECT_TRUE (library.getChildFile ("Presets").isDirectory());
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
}

TEST_F (Uninstall, ABusyOrUnknownProductIsRefusedButLogged)
{
    // All three products list this one file, so a single uninstall that went ahead would show as
    // its loss.
    const auto file = write ("Presets/Bank/AR One.fxp");
    const juce::Array<juce::var> list { entry ("$pelorin$/Presets/Bank/AR One.fxp", bytesOf ("content"), {}) };

    addProduct (makeData (6, "PELORIN", "exp", "Not Available"), ProductState::notAvailable, list);
    addProduct (makeData (7, "PELORIN", "exp", "Never Checked"), ProductState::unknown, list);
    addProduct (makeData (8, "PELORIN", "exp", "Queued"), ProductState::installed, list);
    // The state alone would allow this uninstall; only the pending action stands against it.
    manager->getProduct (8).action = Action::queued;

    LogCapture log;

    for (auto id : { 6, 7, 8, 999 })
        EXPECT_FALSE (manager->deleteProduct (id)) << id;

    // The condition is never true, so this pumps for the full 500 ms and gives a job started by
    // mistake time to show itself.
    pumpUntil ([]
        {
            return false;
        },
        500);

    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (recorder.messages.isEmpty());
    for (auto* name : { "Not Available", "Never Checked", "Queued" })
        EXPECT_EQ (log.count (juce::String ("Deleting product: ") + name, Quelm::LogLevel::warning), 1) << name;
}

TEST_F (Uninstall, APlugInProductLosesItsBundlesOfEveryFormatAndNothingElse)
{
    ScopedDirectLauncher launcher;

    auto data = makeData (9, "ALPHA", "main", "Alpha");
    data.VERSION = "1.2.0";
    data.PLUGIN_FILES = { "Alpha", "Alpha FX", "../../../Users" }; // the last is no bundle name
    data.HAS_AU = true;
    // The list names only the package. Which bundles to remove has to come from PLUGIN_FILES.
    addProduct (data, ProductState::installed, { entry ("$tmp$/Alpha 1.2.0.pkg", bytesOf ("package"), {}) });

    juce::Array<juce::File> bundles, others;

    // Only HAS_AU is set above, yet bundles are laid out for every format and all of them are
    // expected to go: removal does not depend on the format flags.
    for (const auto& format : platform::InstallerPackage::getPluginFormats())
    {
        for (auto* name : { "Alpha", "Alpha FX" })
        {
            bundles.add (bundleOf (format, name));
            writeBundle (bundles.getLast(), "1.2.0");
        }

        // Begins with a listed name, so matching by prefix instead of the whole name would delete
        // it.
        others.add (bundleOf (format, "Alpha Extra"));
        writeBundle (others.getLast(), "1.0.0");
    }

    bundles.add (legacyBundleOf ("Alpha"));
    ASSERT_TRUE (bundles.getLast().create());
    const auto users = platform::Locations::system ("/Users");
    ASSERT_TRUE (users.getChildFile ("someone/file.txt").create());

    uninstall (9);

    for (const auto& bundle : bundles)
        EXPECT_FALSE (bundle.exists()) << bundle.getFullPathName();
    for (const auto& other : others)
        EXPECT_TRUE (other.isDirectory()) << other.getFullPathName();
    EXPECT_TRUE (users.getChildFile ("someone/file.txt").existsAsFile());

    EXPECT_EQ (manager->getProduct (9).state.load(), ProductState::notInstalled);
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
}

TEST_F (Uninstall, ACancelledPromptKeepsThePlugInProductInstalled)
{
    auto data = makeData (10, "ALPHA", "main", "Alpha");
    data.VERSION = "1.2.0";
    data.HAS_CLAP = true;
    addProduct (data, ProductState::installed, { entry ("$tmp$/Alpha 1.2.0.pkg", bytesOf ("package"), {}) });
    manager->addFamily ("ALPHA", false);

    const auto clap = platform::Locations::system ("/Library/Audio/Plug-Ins/CLAP/Alpha.clap");
    // The same version as the product's, so the check after the cancelled uninstall can find it
    // installed and up to date.
    writeBundle (clap, "1.2.0");

    // Only administrator rights could remove the bundle, and the user says no.
    const ScopedUndeletable undeletable (clap);
    if (! undeletable.isInPlace())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";

    const ScopedDismissedPrompt dismissed;
    LogCapture log;
    uninstall (10);
    // The expectations below describe the result of this verification, not the state the cancelled
    // job left behind.
    waitForCheck (10);

    EXPECT_TRUE (clap.getChildFile ("Contents/Info.plist").existsAsFile());
    EXPECT_EQ (manager->getProduct (10).state.load(), ProductState::installed);
    EXPECT_EQ (manager->getProduct (10).progress.completion.load(), 1.0);
    EXPECT_EQ (log.count ("Uninstalling Alpha was cancelled", Quelm::LogLevel::warning), 1);
}

TEST_F (Uninstall, AFileThatCannotBeDeletedIsReportedAndTheProductCheckedAgain)
{
    write ("Presets/Locked/AR Kept.fxp");
    const auto free = write ("Presets/Bank/AR Gone.fxp");

    addProduct (makeData (11, "PELORIN", "exp", "Half Locked"), ProductState::installed,
        { entry ("$pelorin$/Presets/Locked/AR Kept.fxp", bytesOf ("content"), {}),
            entry ("$pelorin$/Presets/Bank/AR Gone.fxp", bytesOf ("content"), {}) });

    // Made only after the file was written into the folder. It must stay in place through the
    // uninstall and the check that follows.
    const ScopedUndeletable undeletable (library.getChildFile ("Presets/Locked"));
    if (! undeletable.isInPlace())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";

    uninstall (11);
    waitForCheck (11);

    EXPECT_FALSE (free.exists());
    // Compares the whole list: one error for the product, not one for each file left.
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Unable to delete all files in \"Half Locked\"" }));

    // What is left is a part of the product.
    EXPECT_EQ (manager->getProduct (11).state.load(), ProductState::updateAvailable);
}

TEST_F (Uninstall, WhatAnotherUserPlantedInTheLibraryLeadsToNothingOfTheUsersDeleted)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // A folder of the user's that holds a file of a listed name.
    const auto documents = root.get().getChildFile ("Users/root/Documents");
    const auto usersArchive = documents.getChildFile ("Dark.zip");
    ASSERT_TRUE (documents.createDirectory());
    ASSERT_TRUE (usersArchive.replaceWithText ("the user's own"));
    ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), 01777), 0);

    // Each row plants a link at the name "listed". For "Skins" it leads to the documents folder
    // and the product lists Skins/Dark.zip, so following it would reach the user's Dark.zip. For
    // "Dark.zip" the link itself has the listed name and leads straight to that file.
    const struct
    {
        const char* what;
        const char* listed;
        const char* line;
    } cases[] = {
        { "another user's link at a missing folder's name", "Skins", "\"Skins\" is a link of another user" },
        { "another user's link at a listed file's name", "Dark.zip", "\"Dark.zip\" belongs to another user" },
    };

    // Each row gets an id of its own, as uninstall() would accept the message left by the row
    // before.
    int id = 20;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each row's error must be its own, not the one the row before left.
        recorder.errors.clear();
        const auto planted = library.getChildFile (c.listed);
        const auto target = juce::String (c.listed) == "Skins" ? documents : usersArchive;
        ASSERT_NO_FATAL_FAILURE (nobody.plantLink (planted, target));

        const auto listed = juce::String ("$pelorin$/") + (juce::String (c.listed) == "Skins" ? "Skins/Dark.zip" : "Dark.zip");
        addProduct (makeData (id, "PELORIN", "exp", "Skins"), ProductState::installed,
            { entry (listed, bytesOf ("content"), {}) });

        LogCapture log;
        uninstall (id);

        EXPECT_EQ (usersArchive.loadFileAsString(), "the user's own");
        EXPECT_TRUE (planted.isSymbolicLink());
        EXPECT_TRUE (log.contains (c.line)) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (recorder.errors.contains ("Unable to delete all files in \"Skins\""));

        // The verification has to end before the link goes, so that it sees the planted state and
        // does not run on into the next row.
        waitForCheck (id);
        ASSERT_TRUE (planted.deleteFile());
        ++id;
    }
}

TEST_F (Uninstall, AFolderRenamedBetweenTwoDeletesKeepsWhatItHolds)
{
    write ("Presets/Bank/AR One.fxp");
    write ("Presets/Bank/AR Two.fxp");
    addProduct (makeData (13, "PELORIN", "exp", "Bank"), ProductState::installed,
        { entry ("$pelorin$/Presets/Bank/AR One.fxp", bytesOf ("content"), {}),
            entry ("$pelorin$/Presets/Bank/AR Two.fxp", bytesOf ("content"), {}) });

    // The folder the first delete opened moves aside, and a new one takes its name.
    const auto bank = library.getChildFile ("Presets/Bank");
    const auto renamed = library.getChildFile ("Presets/Renamed Bank");
    std::atomic<bool> moved { false };
    {
        const ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
            {
                // Acts once, and only before the second file. By then the first delete has been
                // through the folder, which is the moment when a folder kept open and its path can
                // come to mean different things.
                if (moved || juce::String (step) != "uninstall-before-delete" || ! detail.endsWith ("/AR Two.fxp"))
                    return;

                moved = bank.moveFileTo (renamed);
                // write() creates Presets/Bank anew, so the listed path now names this file while
                // the original AR Two.fxp sits in the renamed folder. The delete has to take the
                // new one and leave the moved one.
                write ("Presets/Bank/AR Two.fxp", "listed");
            });
        uninstall (13);
    }

    // Shows that the hook fired and the rename worked; otherwise the checks below would say
    // nothing about the swap.
    EXPECT_TRUE (moved);
    EXPECT_TRUE (renamed.getChildFile ("AR Two.fxp").existsAsFile());
    EXPECT_FALSE (bank.getChildFile ("AR Two.fxp").exists());
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
}
