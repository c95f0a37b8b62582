#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Locations.h"
#include "support/SharedJsonFile.h"
#include "support/SystemQueries.h"

#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Another user of the machine plants links and folders where the families'
// settings are saved: a save writes only where the read would trust, and
// never over a file whose read was refused.

namespace
{
/** Every name below the folder with its mode and content, to see that nothing changed. */
juce::StringArray settingsWriteSnapshot (const juce::File& folder)
{
    juce::StringArray lines;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
             juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        lines.add (file.getRelativePathFrom (folder) + " " + juce::String (testing_support::modeOf (file))
                   + " " + (file.existsAsFile() ? testing_support::bytesAsTextOf (file) : juce::String()));
    }

    lines.sort (false);
    return lines;
}

/** The file's bytes as they are, whether UTF-8 or not. */
std::string settingsWriteBytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

enum class SettingsWritePlant
{
    familyLinkToPrivateSettings,
    familyLinkToPrivateFolder,
    sharedLinkOfOtherUser,
    sharedLinkInOpenFolder,
    ownFileWritableByAll,
    ownFileNotUtf8,
    ownFileCutShort,
    familyOfOtherUser,
    sharedOpenWithoutStickyBit,
    ownFile,
};
} // namespace

TEST (FamilySettingsWrites, NothingIsWrittenWhereTheReadWouldNotTrust)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const auto userSettings = juce::String (R"({ "library_folder": "/Volumes/Chosen library", "user_folder": "/Kept" })");

    const struct
    {
        const char* what;
        SettingsWritePlant plant;
        bool written;
    } cases[] = {
        { "the family's folder is another user's link to a folder with the user's settings", SettingsWritePlant::familyLinkToPrivateSettings, false },
        { "the family's folder is another user's link to a private folder", SettingsWritePlant::familyLinkToPrivateFolder, false },
        { "the shared folder is another user's link to a private folder", SettingsWritePlant::sharedLinkOfOtherUser, false },
        { "the shared folder is a link in a folder everyone can write", SettingsWritePlant::sharedLinkInOpenFolder, false },
        { "the user's own settings file is writable by everyone", SettingsWritePlant::ownFileWritableByAll, false },
        { "the user's own settings file holds a name that is not UTF-8", SettingsWritePlant::ownFileNotUtf8, false },
        { "the user's own settings file is cut short", SettingsWritePlant::ownFileCutShort, false },
        { "the family's folder belongs to another user", SettingsWritePlant::familyOfOtherUser, false },
        { "the shared folder is open to all without the sticky bit", SettingsWritePlant::sharedOpenWithoutStickyBit, false },
        { "the user's own settings file", SettingsWritePlant::ownFile, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testing_support::ScopedTestRoot root;
        const auto above = platform::Locations::commonDocuments();
        const auto shared = above.getChildFile ("Quelm");
        const auto family = shared.getChildFile ("pelorin");
        const auto settingsFile = family.getChildFile ("settings.json");

        // A folder of the user's that nobody else may read.
        const auto privateFolder = root.get().getChildFile ("Users/root/Private");
        testing_support::makeFolderWithMode (privateFolder, 0700);
        testing_support::makeFolderWithMode (above, c.plant == SettingsWritePlant::sharedLinkInOpenFolder ? 0777 : 01777);

        switch (c.plant)
        {
            case SettingsWritePlant::familyLinkToPrivateSettings:
                testing_support::makeFileWithMode (privateFolder.getChildFile ("settings.json"), userSettings, 0600);
                testing_support::makeFolderWithMode (shared, 01777);
                other.plantLink (family, privateFolder);
                break;
            case SettingsWritePlant::familyLinkToPrivateFolder:
                testing_support::makeFolderWithMode (shared, 01777);
                other.plantLink (family, privateFolder);
                break;
            case SettingsWritePlant::sharedLinkOfOtherUser:
                other.plantLink (shared, privateFolder);
                break;
            case SettingsWritePlant::sharedLinkInOpenFolder:
                ASSERT_EQ (::symlink (privateFolder.getFullPathName().toRawUTF8(), shared.getFullPathName().toRawUTF8()), 0);
                break;
            case SettingsWritePlant::ownFileWritableByAll:
                testing_support::makeFolderWithMode (shared, 01777);
                testing_support::makeFolderWithMode (family, 01777);
                testing_support::makeFileWithMode (settingsFile, userSettings, 0666);
                break;
            case SettingsWritePlant::ownFileNotUtf8:
            {
                testing_support::makeFolderWithMode (shared, 01777);
                testing_support::makeFolderWithMode (family, 01777);
                const std::string latin1 = R"({ "library_folder": "/Volumes/Chosen library", "user_folder": "/Kept", "owner": "Ren)"
                                           "\xe9\" }";
                ASSERT_TRUE (settingsFile.replaceWithData (latin1.data(), latin1.size()));
                ASSERT_EQ (::chmod (settingsFile.getFullPathName().toRawUTF8(), 0644), 0);
                break;
            }
            case SettingsWritePlant::ownFileCutShort:
                testing_support::makeFolderWithMode (shared, 01777);
                testing_support::makeFolderWithMode (family, 01777);
                testing_support::makeFileWithMode (settingsFile, userSettings.dropLastCharacters (12), 0644);
                break;
            case SettingsWritePlant::familyOfOtherUser:
                testing_support::makeFolderWithMode (shared, 01777);
                testing_support::makeFolderWithMode (family, 0755);
                ASSERT_EQ (::chown (family.getFullPathName().toRawUTF8(), other.uid(), (gid_t) -1), 0);
                break;
            case SettingsWritePlant::sharedOpenWithoutStickyBit:
                testing_support::makeFolderWithMode (shared, 0777);
                break;
            case SettingsWritePlant::ownFile:
                testing_support::makeFolderWithMode (shared, 01777);
                testing_support::makeFolderWithMode (family, 01777);
                testing_support::makeFileWithMode (settingsFile, userSettings, 0644);
                break;
        }

        const auto privateBefore = settingsWriteSnapshot (privateFolder);
        const auto settingsBefore = settingsWriteBytesOf (settingsFile);
        const auto settingsModeBefore = testing_support::modeOf (settingsFile);
        const testing_support::LogCapture log;

        Quelm::SharedJsonFile settings (settingsFile);
        EXPECT_EQ (settings.get<juce::String> ("/library_folder", {}), c.written ? "/Volumes/Chosen library" : "");
        EXPECT_TRUE (settings.set ("/deep_verified", true));
        EXPECT_EQ (settings.save(), c.written);

        if (c.written)
        {
            // Saved whole, in a new file of the user's alone.
            const Quelm::SharedJsonFile reread (settingsFile);
            EXPECT_EQ (reread.get<juce::String> ("/library_folder", {}), "/Volumes/Chosen library");
            EXPECT_EQ (reread.get<juce::String> ("/user_folder", {}), "/Kept");
            EXPECT_TRUE (reread.get<bool> ("/deep_verified", false));
            EXPECT_EQ (testing_support::modeOf (settingsFile), 0644);
            continue;
        }

        EXPECT_TRUE (log.contains ("Not writing the settings in " + settingsFile.getFullPathName().quoted() + ": "))
            << log.lines().joinIntoString ("\n");

        if (c.plant == SettingsWritePlant::ownFileNotUtf8 || c.plant == SettingsWritePlant::ownFileCutShort)
        {
            EXPECT_TRUE (log.contains ("Ignoring the settings in " + settingsFile.getFullPathName().quoted() + ": it is not "))
                << log.lines().joinIntoString ("\n");
        }

        // Nothing made or changed where a link leads, and what the read
        // refused stays as it was.
        EXPECT_EQ (settingsWriteSnapshot (privateFolder), privateBefore);
        EXPECT_EQ (testing_support::modeOf (privateFolder), 0700);
        EXPECT_EQ (settingsWriteBytesOf (settingsFile), settingsBefore);
        EXPECT_EQ (testing_support::modeOf (settingsFile), settingsModeBefore);

        // Ignored for the run: mended later, it is still not saved over.
        if (c.plant == SettingsWritePlant::ownFileWritableByAll)
        {
            ASSERT_EQ (::chmod (settingsFile.getFullPathName().toRawUTF8(), 0644), 0);
            EXPECT_FALSE (settings.save());
            EXPECT_EQ (settingsWriteBytesOf (settingsFile), settingsBefore);
        }

        if (c.plant == SettingsWritePlant::familyOfOtherUser || c.plant == SettingsWritePlant::sharedOpenWithoutStickyBit)
        {
            EXPECT_FALSE (settingsFile.exists());
            EXPECT_FALSE (settingsFile.isSymbolicLink());
        }

        // The shared folder, when a link, is not used at all.
        if (c.plant == SettingsWritePlant::sharedLinkOfOtherUser || c.plant == SettingsWritePlant::sharedLinkInOpenFolder)
        {
            EXPECT_FALSE (Quelm::ensureSharedFolder());
            EXPECT_EQ (settingsWriteSnapshot (privateFolder), privateBefore);
            EXPECT_EQ (testing_support::modeOf (privateFolder), 0700);
        }
    }
}

//==============================================================================
namespace
{
class FamilySettingsWriteManager : public product_tests::ManagerFixture
{
protected:
    juce::File shared() const { return platform::Locations::commonDocuments().getChildFile ("Quelm"); }
};
} // namespace

TEST_F (FamilySettingsWriteManager, WithUmask002TheFoldersGetExactModesAndTheSettingsStayWhole)
{
    const testing_support::ScopedUmask mask (002);
    const auto userContent = shared().getChildFile ("User Content");
    const auto familySettings = ProductManager::getFamilySettingsFile ("Pelorin");
    const auto chosen = root.get().getChildFile ("Drive/Chosen library");
    ASSERT_TRUE (chosen.createDirectory());

    {
        auto manager = makeManager();
        ASSERT_TRUE (Quelm::ensureSharedFolder());
        ASSERT_TRUE (manager->setUserFolder (userContent, false).wasOk());
        manager->addFamily ("Pelorin", true);
        manager->setLibraryFolder ("Pelorin", chosen, false);
    }

    for (const auto& [folder, mode] : { std::pair { shared(), 01777 }, std::pair { familySettings.getParentDirectory(), 01777 },
             std::pair { userContent, 01777 }, std::pair { userContent.getChildFile ("pelorin"), 01777 },
             std::pair { familySettings, 0644 } })
        EXPECT_EQ (testing_support::modeOf (folder), mode) << folder.getFullPathName();

    // The next run takes the user's settings in, and a save of one key keeps the others.
    const testing_support::LogCapture log;
    auto manager = makeManager();
    ASSERT_TRUE (manager->setUserFolder (userContent, false).wasOk());
    manager->addFamily ("Pelorin", true);
    EXPECT_EQ (manager->getContentFolder ("Pelorin"), chosen.getFullPathName());
    EXPECT_FALSE (log.contains ("Ignoring the settings in")) << log.lines().joinIntoString ("\n");

    Quelm::SharedJsonFile saved (familySettings);
    saved.set ("/deep_verified", true);
    ASSERT_TRUE (saved.save());

    const Quelm::JsonFile reread (familySettings);
    EXPECT_EQ (reread.get<juce::String> ("/library_folder", {}), chosen.getFullPathName());
    EXPECT_EQ (reread.get<juce::String> ("/user_folder", {}), userContent.getChildFile ("pelorin").getFullPathName());
    EXPECT_TRUE (reread.get<bool> ("/deep_verified", false));
}

TEST_F (FamilySettingsWriteManager, NoUserFolderIsMadeWhereTheSharedFolderIsAnotherUsersLink)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const auto above = platform::Locations::commonDocuments();
    const auto privateFolder = root.get().getChildFile ("Users/root/Private");
    testing_support::makeFolderWithMode (privateFolder, 0700);
    testing_support::makeFolderWithMode (above, 01777);
    other.plantLink (shared(), privateFolder);

    auto manager = makeManager();
    manager->setUserFolder (shared().getChildFile ("User Content"), false);
    manager->addFamily ("Pelorin", true);

    EXPECT_TRUE (settingsWriteSnapshot (privateFolder).isEmpty()) << settingsWriteSnapshot (privateFolder).joinIntoString ("\n");
    EXPECT_EQ (testing_support::modeOf (privateFolder), 0700);
}
