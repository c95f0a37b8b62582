/*
 * Runs the app's window on demo data, clicks through its settings page and checks what reaches the
 * disk, the stored settings, the labels and the error dialogs. Most tests follow one path: prepare
 * files or mount small volumes below the test root, open the page, set the answer the folder
 * chooser will give, click, then pump messages until the result shows. The chooser's answer and
 * the modifier keys are static state, so the fixture resets them after each test. Two derived
 * fixtures write settings or a move record before the app starts, to test how a start copes with
 * them. The last two tests need no window and call the disk space bar and the cache reset
 * directly.
 */
#include "app/views/GUI_FolderChooser.h"
#include "app/views/GUI_PluginHeader.h"
#include "app/views/GUI_SettingsFamilies.h"
#include "app/views/GUI_SettingsFormats.h"
#include "app/views/GUI_SettingsOptions.h"
#include "app/views/GUI_SettingsPaths.h"
#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "support/AppGlobals.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"
#include "tests/app/FamilyPagesFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedNamespace.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/UnprivilegedUser.h"
#include "widgets/controls/ComponentHelpers.h"
#include "widgets/modal/ModalDialog.h"

#include <pwd.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace app_tests
{
namespace
{

    /** The signed-in window on the demo catalogue, with the settings page at hand. */
    class SettingsPages : public FamilyPagesFixture
    {
    protected:
        // Runs after a test that stopped at a failed ASSERT as well, so a chooser answer or a held
        // key cannot leak into the next test. Both are static and would outlive the fixture
        // object.
        void TearDown() override
        {
            GUI_FolderChooser::replacement = nullptr;
            juce::ModifierKeys::currentModifiers = {};
            FamilyPagesFixture::TearDown();
        }

        GUI_SettingsFrame& frame() { return main->getSettingsFrame(); }

        // Looks the section up by its type in the current frame. The check is an EXPECT because
        // gtest's ASSERT macros return without a value and do not compile in a function that
        // returns a reference.
        template <typename Section>
        Section& section()
        {
            auto* found = frame().template findSection<Section>();
            EXPECT_NE (found, nullptr);
            return *found;
        }

        // Returns after settle(), so that tests can read sizes and labels straight away.
        void openSettings()
        {
            click (main->getSidebar().getSettingsButton());
            ASSERT_TRUE (main->isSettingsVisible());
            settle();
        }

        /** Scrolls the page until the component shows, then clicks it: a
            click lands where the window shows the component. */
        void clickOnPage (juce::Component& target)
        {
            // The target's bounds are converted to the coordinates of the viewed component, since
            // the target may be nested several levels below the component that scrolls.
            auto& viewport = frame().getGrid().getViewport();
            Quelm::scrollToShow (viewport.getViewedComponent()->getLocalArea (&target, target.getLocalBounds()), viewport, 0, 0);
            settle();

            // Asks the window's top component what lies at the target's centre. This fails when
            // the target is scrolled out of view or when something, such as an open dialog, covers
            // it.
            auto& peer = *target.getPeer();
            const auto centre = peer.getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre());
            ASSERT_EQ (peer.getComponent().getComponentAt (centre), &target) << "the component is not shown";
            click (target);
        }

        // Finds the row by its family and not by its position, so a test does not depend on the
        // order of the rows. Tests call it again after a folder has moved instead of keeping an
        // old reference.
        GUI_SettingsFamilies::GUI_Family& rowOf (const juce::String& family)
        {
            for (auto* row : section<GUI_SettingsFamilies>().getFamilyRows())
                if (row->family == family)
                    return *row;

            ADD_FAILURE() << "no row for " << family;
            return *section<GUI_SettingsFamilies>().getFamilyRows().getFirst();
        }

        // Asks the product manager on each call, so a comparison in a waiting loop sees the folder
        // as it is at that moment.
        juce::File contentFolder (const juce::String& family) const
        {
            return juce::File (main->getProductManager().getContentFolder (family));
        }

        /** The folder chooser answers with the folder. */
        static void chooseFolder (const juce::File& folder)
        {
            // Takes the folder by value, because the function runs later, at the click, when the
            // caller's argument may be gone. It answers at once, ignores the title and the start
            // folder, and stays in place for further clicks until TearDown or the next
            // chooseFolder.
            GUI_FolderChooser::replacement = [folder] (const juce::String&, const juce::File&, GUI_FolderChooser::Answer answer)
            {
                answer (folder);
            };
        }

        /** Waits for the "Error" dialog with the text and closes it. */
        void expectError (const juce::String& text)
        {
            ASSERT_TRUE (waitForDialog ("Error")) << "no error for: " << text;
            EXPECT_EQ (main->getMessageDialog().getMessage(), text);
            answer ("OK");
            // Waits until the dialog is really closed. Otherwise a following expectError or a
            // check of isOpen() could still meet this one.
            ASSERT_TRUE (pumpUntil ([this]
                {
                    return ! main->getMessageDialog().isOpen();
                }));
        }

        /** A preset of the user's own in the library, too large for a small drive. */
        static void addUsersPreset (const juce::File& library)
        {
            ASSERT_TRUE (library.getChildFile ("Presets").createDirectory());
            // 200000 bytes are more than the 65536 of a volume mounted with "size=64k" but fit
            // easily into the default of 64 MB, so the same file serves both the refused and the
            // successful moves.
            ASSERT_TRUE (library.getChildFile ("Presets/Mine.txt").replaceWithText (juce::String::repeatedString ("x", 200000)));
        }

        /** Another volume below the root's "Volumes", or a reason to skip. */
        std::unique_ptr<ScopedTmpfsMount> mountVolume (const juce::String& name, const char* options = "size=64m")
        {
            // Hands the mount back even when it failed: the caller asks isMounted() and skips with
            // getError(), since GTEST_SKIP has to run in the test's own body to end it.
            return std::make_unique<ScopedTmpfsMount> (platform::Locations::system ("/Volumes/" + name), options);
        }
    };

    /** This thread in a mount namespace of its own, where drives are
        plugged in and out for one test without any other process seeing
        them; back in the old one with the object. Only root may do it. */
    class SettingsDrivesNamespace
    {
    public:
        // Nothing mounted here reaches the namespace left behind.
        SettingsDrivesNamespace() : ok (ns.isEntered() && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) { }

        // False when the namespace could not be entered or its mounts could not be made private.
        // Tests must ask before they call plugIn, or the drives would be mounted where other
        // processes see them.
        bool isReady() const noexcept { return ok; }

        /** A large, empty drive as the system lists one. */
        static bool plugIn (const juce::File& folder, const char* device)
        {
            // The size is an upper limit: tmpfs takes memory only for what is written, so 8 GB
            // cost nothing here. tmpfs does not open the device either; the name merely appears as
            // the source in the system's list of mounts.
            return folder.createDirectory() && ::mount (device, folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=8g") == 0;
        }

        // MNT_DETACH takes the mount out of the tree at once, even while something still has a
        // file or folder open on it, where a plain unmount would fail as busy.
        static bool unplug (const juce::File& folder) { return ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH) == 0; }

    private:
        // Must be declared before ok: members are initialised in the order of their declaration,
        // and ok reads ns. The && in the constructor also matters, as the mount flags may be
        // changed only once the thread has entered its own namespace.
        ScopedNamespace ns { CLONE_NEWNS, "mnt" };
        const bool ok;

        JUCE_DECLARE_NON_COPYABLE (SettingsDrivesNamespace)
    };

    // Searches depth first and returns the first match, or null. The test of isShowing() passes
    // over a dialog that is still a child but hidden, so a caller can poll this until the dialog
    // opens.
    Quelm::ModalDialog* findSettingsDialog (juce::Component& in, const juce::String& title)
    {
        for (auto* child : in.getChildren())
        {
            if (auto* dialog = dynamic_cast<Quelm::ModalDialog*> (child); dialog != nullptr && dialog->getTitle() == title && dialog->isShowing())
                return dialog;

            if (auto* found = findSettingsDialog (*child, title))
                return found;
        }

        return nullptr;
    }

    // Compares the page with the facts behind it: layout in pixels, labels against the product
    // manager's folders, and the drive bar against the file system itself.
    TEST_F (SettingsPages, TheSidebarOpensTheColumnOfSectionsWithTheRealFoldersFamiliesAndDrive)
    {
        openSettings();

        // Five sections in one column: 35 pixels below the top and apart, 650 wide, centred.
        auto& grid = frame().getGrid();
        // Each top follows from the item before it: the first is at 35, and if that one is 200
        // high the second must start at 35 + 200 + 35 = 270.
        int expectedTop = 35;
        for (int i = 0; i < 5; ++i)
        {
            // The grid hands out the section itself; its parent is the item that the grid places,
            // and that is what gets measured.
            auto* item = grid.getComponentForItem (i)->getParentComponent();
            EXPECT_EQ (item->getWidth(), 650) << i;
            EXPECT_EQ (item->getY(), expectedTop) << i;
            // 325 is half of the width of 650. The column is centred in what the scrollbar leaves:
            // with a viewport of 1010 and a scrollbar of 10 the centre is 500, so the item's left
            // edge is at 175.
            EXPECT_EQ (item->getX() + 325, (grid.getViewport().getWidth() - grid.getLookAndFeel().getDefaultScrollbarWidth()) / 2);
            expectedTop = item->getBottom() + 35;
        }

        auto& paths = section<GUI_SettingsPaths>();
        EXPECT_EQ (paths.getUserFolderRow().pathLabel.getText(), GUI_SettingsPaths::getDefaultUserFolder().getFullPathName() + "/");

        // Orvant has no content, so no row.
        juce::StringArray names;
        for (auto* row : section<GUI_SettingsFamilies>().getFamilyRows())
        {
            names.add (row->nameLabel.getText());
            EXPECT_EQ (row->pathLabel.getText(), contentFolder (row->family).getFullPathName() + "/");
        }
        // Compares the whole list, so it checks the order of the rows and the absence of a third
        // one together.
        EXPECT_EQ (names, juce::StringArray ({ "Brenmar Content Folder", "Pelorin Content Folder" }));
        // 254 pixels in all, which holds for two families on one drive; a row too many or too few
        // changes the height.
        EXPECT_EQ (section<GUI_SettingsFamilies>().getHeight(), 2 * 50 + 55 + 99);

        // Both on one volume: one bar with a segment each, its total as statvfs gives it.
        const auto& drives = section<GUI_SettingsFamilies>().getDriveRows();
        ASSERT_EQ (drives.size(), 1);
        auto& bar = drives[0]->diskSpace;
        // The total is not there as soon as the page opens, so the test waits for it. The bar is
        // held by reference, and the checks below read the same bar.
        ASSERT_TRUE (pumpUntil ([&bar]
            {
                return bar.getTotalBytes() > 0;
            }));

        struct statvfs info
        {
        };
        ASSERT_EQ (::statvfs (contentFolder ("Pelorin").getFullPathName().toRawUTF8(), &info), 0);
        // f_blocks counts in units of f_frsize, not of f_bsize. Both are widened to 64 bits before
        // the multiplication, so the product of a large volume does not overflow.
        EXPECT_EQ (bar.getTotalBytes(), (juce::int64) info.f_blocks * (juce::int64) info.f_frsize);

        juce::int64 segments = 0;
        juce::StringArray segmentNames;
        for (auto& [name, bytes] : bar.getSegments())
        {
            segmentNames.add (name);
            segments += bytes;
        }
        EXPECT_EQ (segmentNames, juce::StringArray ({ "Brenmar", "Pelorin" }));

        const auto tooltip = juce::StringArray::fromLines (bar.getTooltip());
        // One line for each segment, then the other files and the free space: 2 + 2 = 4. The lines
        // checked below are therefore at index 2 and 3.
        ASSERT_EQ (tooltip.size(), 4);
        // What is used but belongs to no family. With a total of 100, segments of 30 and 50 free,
        // 20 remain. The lower limit of 0 is needed because the segments are not measured on the
        // volume and may add up to more than is used.
        EXPECT_EQ (tooltip[2], "Other Files: "
                                   + Quelm::formatByteSize (juce::jmax ((juce::int64) 0, bar.getTotalBytes() - segments - bar.getFreeBytes()),
                                       1000, 1, true));
        EXPECT_EQ (tooltip[3], "Free Space: " + Quelm::formatByteSize (bar.getFreeBytes(), 1000, 1, true));

        // The stored settings reached the product manager, and a new product list keeps the sections.
        auto* formats = &section<GUI_SettingsFormats>();
        main->getProductManager().refreshProducts();
        ASSERT_TRUE (pumpUntil ([this]
            {
                return ! main->getProductManager().getFamilies().isEmpty();
            }));
        settle();
        EXPECT_EQ (&section<GUI_SettingsFormats>(), formats);
    }

    // Moves the folder out through the chooser and back through the default button, then tries a
    // folder that cannot be made. Each step checks the files, the stored path and, where it
    // changes, the label.
    TEST_F (SettingsPages, TheUserFolderMovesToAnotherDriveAndBackWithTheUsersFiles)
    {
        auto volume = mountVolume ("Extra");
        if (! volume->isMounted())
            GTEST_SKIP() << volume->getError();

        const auto oldFolder = main->getProductManager().getUserFolderSetting ("Pelorin");
        ASSERT_TRUE (oldFolder.getChildFile ("My Patch.txt").replaceWithText ("mine"));

        openSettings();
        auto& paths = section<GUI_SettingsPaths>();
        const auto volumeFolder = platform::Locations::system ("/Volumes/Extra");
        chooseFolder (volumeFolder);
        click (paths.getUserFolderRow().moveButton);

        // Not named "User Content": a folder of that name inside is made.
        const auto moved = volumeFolder.getChildFile ("Quelm User Content");
        ASSERT_TRUE (pumpUntil ([&]
            {
                return moved.getChildFile ("pelorin/My Patch.txt").existsAsFile();
            }));
        // The file must be gone from the old place, which tells a move from a copy.
        EXPECT_FALSE (oldFolder.getChildFile ("My Patch.txt").exists());
        EXPECT_EQ (settings.get<juce::String> ("/userpath", {}), moved.getFullPathName());
        EXPECT_EQ (paths.getUserFolderRow().pathLabel.getText(), moved.getFullPathName() + "/");

        // The checks that follow do not wait, so the move back has to be complete when click()
        // returns.
        click (paths.getUserFolderRow().defaultButton);
        const auto defaultFolder = GUI_SettingsPaths::getDefaultUserFolder();
        EXPECT_TRUE (defaultFolder.getChildFile ("pelorin/My Patch.txt").existsAsFile());
        EXPECT_FALSE (moved.getChildFile ("pelorin/My Patch.txt").exists());
        EXPECT_EQ (settings.get<juce::String> ("/userpath", {}), defaultFolder.getFullPathName());

        // A folder that cannot be made is reported and changes nothing.
        const auto blocker = root.get().getChildFile ("a file");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        paths.useChosenFolder (blocker.getChildFile ("User Content"));
        expectError ("Can not create folder " + blocker.getChildFile ("User Content").getFullPathName() + ".");
        EXPECT_EQ (settings.get<juce::String> ("/userpath", {}), defaultFolder.getFullPathName());
    }

    // Starts with the refusals, which must leave the folder where it is, then makes one real move
    // to another volume and one back.
    TEST_F (SettingsPages, AContentFolderMovesOnlyWhereItFitsAndComesBackWithDefault)
    {
        auto volume = mountVolume ("Extra");
        if (! volume->isMounted())
            GTEST_SKIP() << volume->getError();

        const auto original = contentFolder ("Pelorin");
        // A failed ASSERT in a helper leaves only the helper. This macro ends the test as well, so
        // that it does not go on without the large file.
        ASSERT_NO_FATAL_FAILURE (addUsersPreset (original));

        openSettings();
        auto* row = &rowOf ("Pelorin");

        // Never into itself, inside itself or around itself, nor onto a volume without room.
        auto tiny = mountVolume ("Tiny", "size=64k");
        // An ASSERT and no skip: the first volume could be mounted, so a failure here is not a
        // lack of rights.
        ASSERT_TRUE (tiny->isMounted());

        // Each entry fails for a reason of its own. The last one has room enough on its 64 MB, so
        // it is refused for the place and not for the size. applyFolder takes the path as it
        // stands, while the Move button further down turns the same choice into a "Pelorin
        // library" folder inside it.
        const struct
        {
            juce::File destination;
            juce::String error;
        } refusals[] = {
            { original, "Content folder is already in this location." },
            { original.getChildFile ("Presets/Pelorin inner"), "Destination folder can not be inside source folder." },
            { original.getParentDirectory(), "Destination folder can not contain the source folder." },
            { platform::Locations::system ("/Volumes/Tiny/Pelorin library"),
                "The destination drive does not have enough free space for the content folder." },
            { platform::Locations::system ("/Volumes/Extra"),
                "Unable to set library to: '" + platform::Locations::system ("/Volumes/Extra").getFullPathName()
                    + "'. Not a suitable location for content." },
        };

        for (auto& refusal : refusals)
        {
            SCOPED_TRACE (refusal.destination.getFullPathName().toStdString());
            row->applyFolder (true, refusal.destination);
            expectError (refusal.error);
            // Checked after each refusal, so the next entry starts from the same source folder and
            // cannot pass or fail because of the one before.
            EXPECT_EQ (contentFolder ("Pelorin"), original);
        }

        // Move with a modifier key asks for a folder; one without the family's name gets "Pelorin library".
        // The key counts as it was at the click: it is let go before the check whether the plug-in runs answers.
        chooseFolder (platform::Locations::system ("/Volumes/Extra"));
        // Without the key the button opens a dialog with a list of drives instead, as the test of
        // the drive dialog shows.
        click (row->moveButton, juce::ModifierKeys::ctrlModifier);

        const auto moved = platform::Locations::system ("/Volumes/Extra/Pelorin library");
        // Waits for both conditions, because the new folder may be in force while a dialog is
        // still open, and that dialog would get in the way of the next click.
        ASSERT_TRUE (pumpUntil ([&]
            {
                return contentFolder ("Pelorin") == moved && ! main->getMessageDialog().isOpen();
            },
            30000));
        EXPECT_TRUE (moved.getChildFile ("Presets/Mine.txt").existsAsFile());
        EXPECT_FALSE (original.getChildFile ("Presets/Mine.txt").exists());

        // Now on two volumes: two bars.
        ASSERT_TRUE (pumpUntil ([this]
            {
                return section<GUI_SettingsFamilies>().getDriveRows().size() == 2;
            }));

        // Looked up again, so that the test does not rely on the old row surviving the move and
        // the new division into drives.
        row = &rowOf ("Pelorin");
        EXPECT_EQ (row->pathLabel.getText(), moved.getFullPathName() + "/");

        click (row->defaultButton);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return contentFolder ("Pelorin") == original && ! main->getMessageDialog().isOpen();
            },
            30000))
            << main->getMessageDialog().getTitle() << ": " << main->getMessageDialog().getMessage();
        EXPECT_TRUE (original.getChildFile ("Presets/Mine.txt").existsAsFile());
        // With both families on one volume again, the second bar must go, not stay behind empty.
        EXPECT_TRUE (pumpUntil ([this]
            {
                return section<GUI_SettingsFamilies>().getDriveRows().size() == 1;
            }));
    }

    // The counterpart for the user folder of a move refused for lack of room. Files, stored path,
    // label and destination are all compared with their state before the click.
    TEST_F (SettingsPages, AUserFolderMoveThatCannotHappenIsShownAndChangesNothing)
    {
        auto tiny = mountVolume ("Tiny", "size=64k");
        if (! tiny->isMounted())
            GTEST_SKIP() << tiny->getError();

        const auto oldFolder = main->getProductManager().getUserFolderSetting ("Pelorin");
        ASSERT_TRUE (oldFolder.getChildFile ("Big Patch.txt").replaceWithText (juce::String::repeatedString ("x", 200000)));
        // The fallback "none" tells a missing entry from an empty one. If nothing was stored
        // before, the comparison at the end also proves that the refused move stored nothing.
        const auto storedBefore = settings.get<juce::String> ("/userpath", "none");

        openSettings();
        auto& paths = section<GUI_SettingsPaths>();
        const auto labelBefore = paths.getUserFolderRow().pathLabel.getText();
        const auto volumeFolder = platform::Locations::system ("/Volumes/Tiny");
        chooseFolder (volumeFolder);
        click (paths.getUserFolderRow().moveButton);

        expectError ("The destination drive does not have enough free space for the user folder.");
        EXPECT_TRUE (oldFolder.getChildFile ("Big Patch.txt").existsAsFile());
        EXPECT_EQ (main->getProductManager().getUserFolderSetting ("Pelorin"), oldFolder);
        EXPECT_EQ (settings.get<juce::String> ("/userpath", "none"), storedBefore);
        EXPECT_EQ (paths.getUserFolderRow().pathLabel.getText(), labelBefore);
        // A fresh tmpfs is empty, so any entry would be a trace of the refused move, such as a
        // "Quelm User Content" folder created before the space was checked.
        EXPECT_EQ (volumeFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // Takes the way through the button, where "Pelorin library" is added to the chosen folder. The
    // check for room has to come out without leaving that folder on the drive.
    TEST_F (SettingsPages, ARefusedFolderLeavesNoFamilyLibraryFolderBehind)
    {
        auto tiny = mountVolume ("Tiny", "size=64k");
        if (! tiny->isMounted())
            GTEST_SKIP() << tiny->getError();

        const auto original = contentFolder ("Pelorin");
        ASSERT_NO_FATAL_FAILURE (addUsersPreset (original));

        openSettings();
        const auto volumeFolder = platform::Locations::system ("/Volumes/Tiny");
        chooseFolder (volumeFolder);
        click (rowOf ("Pelorin").moveButton, juce::ModifierKeys::ctrlModifier);

        expectError ("The destination drive does not have enough free space for the content folder.");
        EXPECT_FALSE (volumeFolder.getChildFile ("Pelorin library").exists());
        EXPECT_EQ (contentFolder ("Pelorin"), original);
    }

    TEST_F (SettingsPages, SettingsThatCannotBeSavedAreShownAndChangeNoFolder)
    {
        // Asked first, since the preparation below needs rights that an ordinary user lacks.
        if (const auto whyNot = testing_support::AnotherUser().whyNot(); whyNot.isNotEmpty())
            GTEST_SKIP() << whyNot << ": only root can hand a settings file to another user";

        openSettings();
        auto& row = rowOf ("Pelorin");

        // Pelorin's settings, with a folder put in their place while the page
        // was open (another user's file would leave the choice to this
        // user's own settings).
        const auto settingsFile = ProductManager::getFamilySettingsFile ("Pelorin");
        const auto userFolder = main->getProductManager().getUserFolderSetting ("Pelorin");
        ASSERT_TRUE (userFolder.getChildFile ("My Patch.txt").replaceWithText ("mine"));
        ASSERT_NO_FATAL_FAILURE (testing_support::makeSettingsFileUnsaveable (settingsFile, false));
        // Read after the file was made unsaveable, so the comparison at the end covers only what
        // the page did and not the preparation.
        const auto bytesBefore = settingsFile.loadFileAsString();
        const auto library = contentFolder ("Pelorin");
        // There are two stores here: the app's own settings hold "/userpath", while the file made
        // unsaveable belongs to the family. A failure in the family's file must not leave a new
        // path in the app's settings.
        const auto userPathBefore = settings.get<juce::String> ("/userpath", "none");

        const auto chosen = root.get().getChildFile ("Chosen/Pelorin library");
        row.applyFolder (false, chosen);
        expectError ("Unable to set library to: '" + chosen.getFullPathName() + "'. The settings file "
                     + settingsFile.getFullPathName() + " could not be saved.");
        EXPECT_EQ (contentFolder ("Pelorin"), library);
        // Neither the chosen folder nor the new root below existed before, so finding one would
        // mean that it was made before the settings turned out to be unsaveable.
        EXPECT_FALSE (chosen.exists());

        auto& paths = section<GUI_SettingsPaths>();
        const auto labelBefore = paths.getUserFolderRow().pathLabel.getText();
        // The name contains "User Content", so the folder is used as it is and the error names it,
        // with no further folder inside.
        const auto newRoot = root.get().getChildFile ("Other User Content");
        chooseFolder (newRoot);
        click (paths.getUserFolderRow().moveButton);
        expectError ("The user folder was not moved to " + newRoot.getFullPathName() + ": the settings file "
                     + settingsFile.getFullPathName() + " could not be saved.");
        // Compares the contents and not just the presence, so a file that was emptied or half
        // written on the way would be noticed.
        EXPECT_EQ (userFolder.getChildFile ("My Patch.txt").loadFileAsString(), "mine");
        EXPECT_FALSE (newRoot.exists());
        EXPECT_EQ (settings.get<juce::String> ("/userpath", "none"), userPathBefore);
        EXPECT_EQ (paths.getUserFolderRow().pathLabel.getText(), labelBefore);
        EXPECT_EQ (settingsFile.loadFileAsString(), bytesBefore);
    }

    // A drive is swapped for another behind an open dialog. The move must fail with the name of
    // the drive that was chosen, and nothing may be written to the new drive or to the empty mount
    // point.
    TEST_F (SettingsPages, TheDriveDialogMovesOnlyToTheDriveChosenWhateverCameOrWentMeanwhile)
    {
        SettingsDrivesNamespace drives;
        if (! drives.isReady())
            GTEST_SKIP() << "a mount namespace of its own needs root";

        const auto driveA = platform::Locations::system ("/Volumes/Drive A");
        const auto driveB = platform::Locations::system ("/Volumes/Drive B");
        ASSERT_TRUE (SettingsDrivesNamespace::plugIn (driveA, "/dev/quelm-test-a"));

        // A copy of the list from before the swap. Its entry 1 is Drive A and supplies the name
        // that the error must show once the drive is gone.
        const auto shown = Quelm::getMountedVolumes();
        ASSERT_EQ (shown.size(), 2u);
        ASSERT_EQ (juce::File (shown[1].first), driveA);
        const auto original = contentFolder ("Pelorin");

        openSettings();
        click (rowOf ("Pelorin").moveButton);

        Quelm::ModalDialog* dialog = nullptr;
        ASSERT_TRUE (pumpUntil ([&]
            {
                return (dialog = findSettingsDialog (*main, "Move Content")) != nullptr;
            }));
        auto* box = dialog->findComboBox ("drives");
        ASSERT_NE (box, nullptr);
        // Sent synchronously, so the dialog has taken in the choice before the drive is unplugged.
        box->setSelectedItemIndex (1, juce::sendNotificationSync);

        // While the dialog is open, the chosen drive goes and another takes its place in the list.
        ASSERT_TRUE (SettingsDrivesNamespace::unplug (driveA));
        ASSERT_TRUE (SettingsDrivesNamespace::plugIn (driveB, "/dev/quelm-test-b"));
        // Drive B now has index 1, just where Drive A was. A choice remembered as an index would
        // move the library to the wrong drive, and this makes sure the test would catch that.
        ASSERT_EQ (juce::File (Quelm::getMountedVolumes()[1].first), driveB);

        // Finds the button by its text, so the order of the buttons does not matter; -1 means that
        // there is none.
        const auto move = dialog->getButtonTexts().indexOf ("Move");
        ASSERT_GE (move, 0);
        // triggerClick posts a message and returns at once. The click is handled while expectError
        // pumps messages.
        dialog->getButton (move).triggerClick();
        expectError ("The drive " + shown[1].second + " is no longer connected.");

        EXPECT_EQ (contentFolder ("Pelorin"), original);
        EXPECT_EQ (driveB.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        // The folder is still there as a plain directory after the unmount. Files written to the
        // old path would land in it, on the disk below, so it has to be empty too.
        EXPECT_EQ (driveA.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        SettingsDrivesNamespace::unplug (driveB);
    }

    // Follows the switches from the page to the settings file and on to the folders that an
    // installation fills.
    TEST_F (SettingsPages, SwitchingAFormatOffLeavesItOutOfTheNextInstall)
    {
        openSettings();
        auto& formats = section<GUI_SettingsFormats>();
        click (formats.vst2);
        EXPECT_FALSE (formats.vst2.getToggleState());
        // Opens the file anew, so this checks what was saved and not what the app holds in memory.
        // The fallback is the opposite of the expected value, so a missing entry fails.
        EXPECT_FALSE (Quelm::JsonFile (settings.getFile()).get<bool> ("/formats/vst2", true));

        // The last format switched off turns VST3 back on.
        click (formats.vst3);
        click (formats.au);
        click (formats.aax);
        EXPECT_TRUE (formats.vst3.getToggleState());
        EXPECT_TRUE (settings.get<bool> ("/formats/vst3", false));
        // AU goes back on, which leaves VST3 and AU on and VST2 and AAX off. The loop at the end
        // expects that split.
        click (formats.au);

        // The plug-in is installed from its header at the top of the family's page, without its expansions.
        auto* header = dynamic_cast<GUI_PluginHeader*> (items (showFamily ("Pelorin"))[0]);
        ASSERT_NE (header, nullptr);
        click (header->downloadButton);
        ASSERT_TRUE (waitForDialog ("Install All?"));
        answer ("Install required");
        ASSERT_TRUE (pumpUntil ([this]
            {
                return products().getProduct (1001).state.load() == ProductState::installed;
            },
            60000));
        ASSERT_TRUE (waitUntilSettled());

        for (const auto& format : platform::InstallerPackage::getPluginFormats())
        {
            const auto folder = platform::Locations::system (format.folder);
            const auto name = juce::String (format.name);
            SCOPED_TRACE (name.toStdString());

            // Folders of formats switched off must be entirely empty, not merely lack the
            // plug-in's main file. The others must hold a directory, since the plug-in is looked
            // for as a bundle such as "Pelorin" plus the format's extension.
            if (name == "vst2" || name == "aax")
                EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            else
                EXPECT_TRUE (folder.getChildFile ("Pelorin" + juce::String (format.extension)).isDirectory());
        }
    }

    // Runs the app twice on the same files: the first run switches the option off and installs,
    // the second finds a damaged library. It then switches the option on in the second run, to
    // show that the update was held back by the option alone.
    TEST_F (SettingsPages, AutomaticUpdatesSwitchedOffQueueNothingAtTheNextStart)
    {
        openSettings();
        clickOnPage (section<GUI_SettingsOptions>().autoUpdate);
        EXPECT_FALSE (settings.get<bool> ("/autoupdate", true));

        // The next start finds a library that this run installed and that has lost half its presets since.
        constexpr int libraryId = 1101;
        install (libraryId);
        // Worked out before close(), because contentFolder() asks the product manager of the open
        // window.
        const auto presets = contentFolder ("Pelorin").getChildFile ("Presets/Factory Presets");
        close();

        auto files = presets.findChildFiles (juce::File::findFiles, false);
        ASSERT_GE (files.size(), 2);
        // Deletes the files at index 0, 2, 4 and so on: of five files three go, of two one goes.
        // The check for at least two makes sure that some are deleted and some stay.
        for (int i = 0; i < files.size(); i += 2)
            ASSERT_TRUE (files[i].deleteFile());

        for (auto family : { "Pelorin", "Brenmar", "Orvant" })
        {
            // Written between close() and start(), so the next start reads these values.
            Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
            familySettings.set ("/deep_verified", true);
            ASSERT_TRUE (familySettings.save());
        }

        // Created before the start, so that messages logged during the start are counted as well.
        LogCapture log;
        start ({ "--username", demoUser, "--password", demoPassword });
        window->setLookAndFeel (&look);
        // The damage has to be noticed first. Without this wait, the later check for no update
        // would also pass if the library had never been examined.
        ASSERT_TRUE (pumpUntil ([this]
            {
                return products().hasProduct (libraryId) && products().getProduct (libraryId).state.load() == ProductState::updateAvailable;
            },
            60000));

        // Once the start's checks are over, the library waits: nothing queued, nothing repaired.
        ASSERT_TRUE (pumpUntil ([this]
            {
                return ! products().isCheckingProducts();
            },
            60000));
        settle();
        ASSERT_TRUE (waitUntilSettled());
        // Read a second time, now that the checks are over: an update begun in the meantime would
        // have changed the state.
        EXPECT_EQ (products().getProduct (libraryId).state.load(), ProductState::updateAvailable);
        EXPECT_EQ (log.count ("Auto updating: Pelorin Factory Library", Quelm::LogLevel::warning), 0);

        // Switched on again on the page, the next product list brings the update.
        openSettings();
        clickOnPage (section<GUI_SettingsOptions>().autoUpdate);
        EXPECT_TRUE (settings.get<bool> ("/autoupdate", false));
        // Calls the handler directly to load the product list again, so the same run can show the
        // effect of the option without another start.
        main->actionListenerCallback ("load_data");

        ASSERT_TRUE (pumpUntil ([&log]
            {
                return log.count ("Auto updating: Pelorin Factory Library", Quelm::LogLevel::warning) > 0;
            },
            60000));

        // Only once: the start with the option off queued nothing.
        EXPECT_EQ (log.count ("Auto updating: Pelorin Factory Library", Quelm::LogLevel::warning), 1);
    }

    //==============================================================================
    /** A start whose Pelorin folder cannot exist: a file stands where its parent should be. */
    class InvalidContentFolder : public SettingsPages
    {
    protected:
        // Runs before the app starts, so the bad folder is already in the settings when they are
        // first read.
        void beforeStart() override
        {
            ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
            Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Pelorin"));
            familySettings.set ("/library_folder", blocker.getChildFile ("Pelorin library").getFullPathName());
            ASSERT_TRUE (familySettings.save());
        }

        // This start stops at the settings page, so waiting for a family's page would never end
        // well.
        bool waitsForFamilyPage() const override { return false; }

        // Can be set here because root belongs to a base class, and base classes are constructed
        // before the members of a derived one.
        juce::File blocker = root.get().getChildFile ("blocked");
    };

    TEST_F (InvalidContentFolder, KeepsTheUserOnTheSettingsPageUntilDefaultMendsIt)
    {
        // The start ends on the settings page, where the automatic-update
        // pass, the last of the start, finds the folder still missing.
        ASSERT_TRUE (pumpUntil ([this]
            {
                // Asks isOpen() as well as the title, since a title alone does not say that the
                // dialog is on the screen.
                return main->isSettingsVisible() && main->getMessageDialog().isOpen() && main->getMessageDialog().getTitle() == "Error";
            },
            30000));
        expectError ("Library folder not found: \n" + blocker.getChildFile ("Pelorin library").getFullPathName());
        EXPECT_TRUE (main->isSettingsVisible());

        auto& row = rowOf ("Pelorin");
        EXPECT_TRUE (row.pathLabel.getText().startsWith ("Folder does not exist: ")) << row.pathLabel.getText();

        // The user cannot leave while the folder is invalid.
        click (*main->getSidebar().getFamilyButtons()[0]);
        expectError ("Please set a valid library folder for Pelorin");
        EXPECT_TRUE (main->isSettingsVisible());

        click (rowOf ("Pelorin").defaultButton);
        // The default button stores the new folder and creates it. The test waits for the stored
        // one and then checks the folder itself.
        ASSERT_TRUE (pumpUntil ([this]
            {
                return contentFolder ("Pelorin") == main->getProductManager().getDefaultLibraryFolder ("Pelorin", false);
            }));
        EXPECT_TRUE (rowOf ("Pelorin").pathLabel.getText().startsWith (contentFolder ("Pelorin").getFullPathName()));

        // Made closed, its content folders in it before it was opened to all.
        EXPECT_EQ (testing_support::modeOf (contentFolder ("Pelorin")), 01777);
        for (const auto* name : { "NKS", "Presets", "Samples", "Skins" })
            EXPECT_TRUE (contentFolder ("Pelorin").getChildFile (name).isDirectory()) << name;

        // The new folder's products are checked and what they need installed,
        // under the installer's dialog; then the user may leave.
        ASSERT_TRUE (waitUntilQuiet());

        click (*main->getSidebar().getFamilyButtons()[0]);
        EXPECT_FALSE (main->isSettingsVisible());
        EXPECT_TRUE (page (0).isVisible());
    }

    //==============================================================================
    /** A start after a run that crashed while it moved the user folder,
        before it could store the new one. */
    class SettingsInterruptedUserFolderMove : public SettingsPages
    {
    protected:
        // Builds the state left by the interruption: the user's file is still in the old folder,
        // the new folder does not exist, and a record describes the move.
        void beforeStart() override
        {
            const auto from = GUI_SettingsPaths::getDefaultUserFolder().getChildFile ("pelorin");
            ASSERT_TRUE (from.createDirectory());
            ASSERT_TRUE (from.getChildFile ("My Patch.txt").replaceWithText ("mine"));

            // Reference counted: the juce::var made from it below takes ownership, so it is not
            // deleted here.
            auto* family = new juce::DynamicObject();
            family->setProperty ("family", "Pelorin");
            family->setProperty ("from", from.getFullPathName());
            family->setProperty ("to", moved.getChildFile ("pelorin").getFullPathName());

            Quelm::JsonFile record (applicationDataFolder().getChildFile ("userFolderMove.json"));
            record.set ("/from", GUI_SettingsPaths::getDefaultUserFolder().getFullPathName());
            record.set ("/to", moved.getFullPathName());
            // Marks the move as still open. Source and destination are recorded twice, for the
            // whole user folder and for the single family inside it.
            record.set ("/finished", false);
            record.set ("/families", juce::var (juce::Array<juce::var> { juce::var (family) }));
            ASSERT_TRUE (record.save());
        }

        const juce::File moved = root.get().getChildFile ("Moved/Quelm User Content");
    };

    // Does nothing but look at first: the move must have been finished by the start itself, before
    // the test's body begins. The file, the stored path, the product manager and the label must
    // then agree on the new folder.
    TEST_F (SettingsInterruptedUserFolderMove, TheStartFinishesTheMoveAndKeepsItsFolder)
    {
        EXPECT_EQ (moved.getChildFile ("pelorin/My Patch.txt").loadFileAsString(), "mine");
        EXPECT_FALSE (GUI_SettingsPaths::getDefaultUserFolder().getChildFile ("pelorin/My Patch.txt").exists());
        EXPECT_EQ (settings.get<juce::String> ("/userpath", {}), moved.getFullPathName());
        EXPECT_EQ (main->getProductManager().getUserFolderSetting ("Pelorin"), moved.getChildFile ("pelorin"));

        openSettings();
        EXPECT_EQ (section<GUI_SettingsPaths>().getUserFolderRow().pathLabel.getText(), moved.getFullPathName() + "/");
    }

    //==============================================================================
    TEST_F (SettingsPages, TheAvatarShowsTheAccountsPictureAndOpensTheMenuWithToolsOnlyWithShift)
    {
        auto& avatar = main->getAvatar();
        // The picture arrives some time after the start, so it is waited for before its width is
        // read.
        ASSERT_TRUE (pumpUntil ([&avatar]
            {
                return avatar.getPicture().isValid();
            }));
        EXPECT_EQ (avatar.getPicture().getWidth(), 96);

        const juce::StringArray plain { "Check for updates", "Show user manual", "Show version history", "Show log window",
            "Show Licensing Information", "Log out" };

        focusWindow();
        ASSERT_TRUE (openMenuWith (avatar));
        EXPECT_EQ (openMenuTexts(), plain);
        ASSERT_TRUE (closeMenus());
        // A button that opens a menu on mouse down may miss the mouse up, so this checks that it
        // does not stay pressed once the menu is closed.
        EXPECT_NE (avatar.getState(), juce::Button::buttonDown);

        ASSERT_TRUE (openMenuWith (avatar, juce::ModifierKeys::shiftModifier));
        auto withTools = plain;
        // Index 4 puts it between "Show log window" and "Show Licensing Information". The
        // comparison checks the place of the entry as well as its presence.
        withTools.insert (4, "Tools");
        EXPECT_EQ (openMenuTexts(), withTools);

        // The licensing information names what this build contains, with its licences.
        ASSERT_TRUE (chooseMenuItem ("Show Licensing Information"));
        ASSERT_TRUE (waitForDialog ("Licensing Information"));
        const auto notices = MainComponent::getOpenSourceNotices();
        // Each heading has to fill a whole line, or a longer name would match too: "# Inter" is
        // not satisfied by a line "# Internals". The second condition covers a heading on the very
        // first line, which has no line break before it.
        for (auto* library : { "# JUCE", "# libcurl", "# nghttp2", "# libwebp", "# libzip", "# Expat", "# eSpeak NG", "# librsvg", "# cairo", "# Inter" })
            EXPECT_TRUE (notices.contains (juce::String ("\n") + library + "\n") || notices.startsWith (juce::String (library) + "\n")) << library;
        EXPECT_TRUE (notices.contains ("Permission is hereby granted")); // curl's licence text
        answer ("OK");

        EXPECT_EQ (MainComponent::getUserManualAddress(), "https://www.quelm.com/ardeno/manual/3");
    }

    // Goes through the avatar's menu as a user would, then takes the offer in the message and
    // expects the login dialog.
    TEST_F (SettingsPages, LogOutFromTheMenuSignsOutAndOffersToSignInAgain)
    {
        focusWindow();
        ASSERT_TRUE (openMenuWith (main->getAvatar()));
        ASSERT_TRUE (chooseMenuItem ("Log out"));
        ASSERT_TRUE (waitForDialog ("Logout"));
        EXPECT_EQ (main->getMessageDialog().getMessage(), "Logout successful.");
        answer ("Login again");
        EXPECT_TRUE (pumpUntil ([this]
            {
                return main->getLoginDialog().isOpen();
            }));
    }

    TEST (DiskSpace, FamiliesLargerThanTheVolumesUsedSpaceLeaveNoOtherFiles)
    {
        TempFolder folder;
        GUI_DiskSpace bar;
        bar.setFolder (folder.get());
        // Called directly, so the figures are there at once and need no waiting, unlike on the
        // settings page.
        bar.readVolume();
        ASSERT_GT (bar.getTotalBytes(), 0);

        // The catalogue's sizes may count more than the volume holds.
        bar.setSegment ("Brenmar", bar.getTotalBytes());
        bar.readVolume();

        const auto tooltip = juce::StringArray::fromLines (bar.getTooltip());
        // One segment plus the lines for other files and free space make three, so the other files
        // are at index 1.
        ASSERT_EQ (tooltip.size(), 3);
        EXPECT_EQ (tooltip[1], "Other Files: " + Quelm::formatByteSize (0, 1000, 1, true));
    }

    TEST (SettingsMenu, ResetAUCacheDeletesTheCachesInTheStandInHomeButNotWhatALinkPointsTo)
    {
        // Must come before userHome() is asked for, so that the caches deleted below lie in the
        // test's own home folder.
        ScopedTestRoot root;
        TempFolder outside;
        const auto home = platform::Locations::userHome();
        const auto cache = home.getChildFile ("Library/Caches/AudioUnitCache");
        ASSERT_TRUE (cache.createDirectory() && cache.getChildFile ("com.apple.audiounits.cache").replaceWithText ("cache"));
        const auto plist = home.getChildFile ("Library/Preferences/com.apple.logic10.plist");
        ASSERT_TRUE (plist.getParentDirectory().createDirectory());
        ASSERT_TRUE (plist.replaceWithText ("plist"));
        const auto kept = outside.get().getChildFile ("kept.txt");
        ASSERT_TRUE (kept.replaceWithText ("not a cache"));
        const auto link = home.getChildFile ("Library/Caches/com.apple.logic10");
        // A link to a folder outside the home. Deleting it recursively as if it were a folder
        // would empty the folder it points to, which is why a file is kept there as a witness.
        ASSERT_TRUE (outside.get().createSymbolicLink (link, true));

        MainComponent::resetAudioUnitCache();

        EXPECT_FALSE (cache.exists());
        EXPECT_FALSE (plist.exists());
        // Both questions are needed: existsAsFile() follows a link to its target, whereas
        // isSymbolicLink() looks at the link itself and would still find it if only the target had
        // gone.
        EXPECT_FALSE (link.existsAsFile() || link.isSymbolicLink());
        EXPECT_TRUE (kept.existsAsFile());
        EXPECT_TRUE (home.getChildFile ("Library/Preferences").isDirectory());

        // Nothing there: nothing happens.
        MainComponent::resetAudioUnitCache();
    }

} // namespace
} // namespace app_tests
