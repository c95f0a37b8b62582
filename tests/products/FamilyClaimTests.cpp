#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Locations.h"
#include "products/StartInstallerJob.h"
#include "support/JsonFile.h"
#include "support/SharedJsonFile.h"

#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Two users' first runs at the same moment on a root shared by several
// users: whose a family's settings are is decided once, and its default
// library is made only by that user.

namespace
{
struct FamilyClaimEvents : ProductManager::Listener
{
    void errorOccurred (const juce::String& message) override { errors.add (message); }

    juce::StringArray errors;
};

uid_t familyClaimOwnerOf (const juce::File& entry)
{
    struct stat info
    {
    };

    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
}

class FamilyClaims : public product_tests::ManagerFixture
{
protected:
    // The root as the README has an administrator prepare it.
    FamilyClaims() { product_tests::prepareSharedRoot (root.get()); }

    static juce::File defaultLibraryOf (const juce::String& family)
    {
        return platform::Locations::system ("/Library/Audio/Presets/Quelm").getChildFile (family + " library");
    }

    /** A run's first start of the family, with what the other user does at
        each race step on the way; its errors go to events. */
    std::unique_ptr<ProductManager> startFamily (const juce::String& family, FamilyClaimEvents& events,
        std::function<void (const char* step)> atStep = {}, uid_t runner = 0, gid_t runnersGroup = 0)
    {
        auto manager = makeManager();
        manager->addListener (&events);
        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String&)
                {
                    if (atStep)
                        atStep (step);
                });

            // The run as an ordinary user's, where one is asked for.
            std::optional<testing_support::ScopedEffectiveUser> as;
            if (runner != 0)
                as.emplace (runner, runnersGroup);

            manager->addFamily (family, true);
            manager->createContentFolders (false);
        }
        manager->removeListener (&events);
        return manager;
    }
};
} // namespace

TEST_F (FamilyClaims, TheOtherUsersRunAtTheSameMomentNeverSplitsTheFamily)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const struct
    {
        const char* what;
        const char* family; // one each: what a run ignored it keeps ignoring
        const char* step;   // where the other user's run claims the family
        bool othersFamily;
    } cases[] = {
        { "the other run claims the family just before this run", "Brenmar", "family-claim", true },
        { "the other run tries between this run's decision and its save", "Corvane", "family-decided", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String family (c.family);
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);
        const auto library = defaultLibraryOf (family);

        FamilyClaimEvents events;
        auto manager = startFamily (family, events, [&] (const char* step)
            {
                if (juce::String (step) == c.step)
                    product_tests::claimFamilyAs (other, family);
            });

        // The family is one user's: its settings and the library they choose.
        const auto owner = c.othersFamily ? other.uid() : ::geteuid();
        EXPECT_EQ (familyClaimOwnerOf (settingsFile), owner);
        EXPECT_EQ (ProductManager::usesOwnLibraryChoice (family, settings), c.othersFamily);

        if (c.othersFamily)
        {
            // That user's to make: this user is told to choose a library of its own.
            EXPECT_FALSE (library.exists());
            EXPECT_EQ (settingsFile.loadFileAsString(), juce::String ("{}"));
            EXPECT_TRUE (events.errors.joinIntoString ("\n").contains ("Choose a library folder of this user's own for " + family))
                << events.errors.joinIntoString ("\n");
        }
        else
        {
            EXPECT_EQ (Quelm::JsonFile (settingsFile).get<juce::String> ("/library_folder", {}),
                library.getFullPathName());
            EXPECT_EQ (familyClaimOwnerOf (library), owner);
            EXPECT_TRUE (events.errors.isEmpty()) << events.errors.joinIntoString ("\n");
            EXPECT_TRUE (settings.get<juce::String> (ProductManager::getOwnLibraryChoiceKey (family), {}).isEmpty());
        }
    }
}

namespace
{
/** Another user's open (…/settings.json, O_CREAT | O_EXCL), with that
    user's rights from the maker's folder on: true when it made the file. */
bool familyClaimCreateAs (const testing_support::AnotherUser& other, const juce::File& settingsFile)
{
    const auto familyFolder = settingsFile.getParentDirectory();
    const int maker = ::open (familyFolder.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const auto relative = familyFolder.getFileName() + "/" + settingsFile.getFileName();

    const bool made = other.tries ([&]
        {
            const int file = ::openat (maker, relative.toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);

            if (file >= 0)
                ::close (file);

            return file >= 0;
        });

    ::close (maker);
    return made;
}
} // namespace

TEST_F (FamilyClaims, NoOtherUserCanMakeTheSettingsOfAFamilyFolderThisRunMakes)
{
    const struct
    {
        const char* what;
        const char* family; // one each: the first run's claim stays
        const char* runner;
        const char* other;
    } cases[] = {
        { "run by root", "Brenmar", "root", "nobody" },
        { "run by an ordinary user", "Corvane", "nobody", "daemon" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testing_support::AnotherUser runner (c.runner), other (c.other);
        if (runner.whyNot().isNotEmpty() || other.whyNot().isNotEmpty())
            GTEST_SKIP() << runner.whyNot() << other.whyNot();

        // The run's user must reach the root the administrator prepared.
        for (const auto* folder : { "", "Library", "Library/Audio", "Library/Audio/Presets" })
            ASSERT_EQ (::chmod (root.get().getChildFile (folder).getFullPathName().toRawUTF8(), 0755), 0);

        const juce::String family (c.family);
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);
        FamilyClaimEvents events;
        juce::StringArray tries;

        // From the first moment the name could be made, the family's folder
        // there, the other user tries at every step of the run.
        auto manager = startFamily (
            family, events, [&] (const char* step)
            {
                if (settingsFile.getParentDirectory().isDirectory() && ! settingsFile.exists())
                {
                    tries.add (step);
                    EXPECT_FALSE (familyClaimCreateAs (other, settingsFile)) << step;
                }
            },
            runner.uid(), runner.gid());

        EXPECT_TRUE (tries.contains ("shared-settings-before-make")) << tries.joinIntoString (", ");
        EXPECT_EQ (familyClaimOwnerOf (settingsFile), runner.uid());
        EXPECT_EQ (familyClaimOwnerOf (defaultLibraryOf (family)), runner.uid());
        EXPECT_TRUE (events.errors.isEmpty()) << events.errors.joinIntoString ("\n");

        struct stat folder
        {
        };
        ASSERT_EQ (::lstat (settingsFile.getParentDirectory().getFullPathName().toRawUTF8(), &folder), 0);
        EXPECT_EQ (folder.st_mode & 07777, 01777u);
    }
}

TEST_F (FamilyClaims, AFamilyFolderAnotherUserMadeFirstIsNamedWithItsOwnerAsWhatStopsTheFamily)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const struct
    {
        const char* what;
        const char* family;
        const char* entry; // at the settings' name: "", "link", "fifo" or "file"
    } cases[] = {
        { "empty", "Brenmar", "" },
        { "a link at the settings' name", "Corvane", "link" },
        { "a FIFO at the settings' name", "Orvant", "fifo" },
        { "an empty settings file", "Dunmore", "file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String family (c.family);
        const juce::String entry (c.entry);
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);
        const auto familyFolder = testing_support::makeFolderWithMode (settingsFile.getParentDirectory(), 01777);
        other.giveAway (familyFolder);

        if (entry == "link")
            other.plantLink (settingsFile, root.get().getChildFile ("elsewhere.json"));
        else if (entry == "fifo")
            ASSERT_EQ (::mkfifo (settingsFile.getFullPathName().toRawUTF8(), 0666), 0);
        else if (entry == "file")
            testing_support::makeFileWithMode (settingsFile, "", 0644);

        if (entry == "fifo" || entry == "file")
            other.giveAway (settingsFile);

        FamilyClaimEvents events;
        const testing_support::LogCapture log;
        auto manager = startFamily (family, events);

        // Whatever is at the settings' name is unread, for the cause it is.
        EXPECT_FALSE (log.contains ("a folder above it is a link")) << log.lines().joinIntoString ("\n");
        EXPECT_EQ (log.contains ("Ignoring the settings in " + settingsFile.getFullPathName().quoted() + ": its folder cannot be used: "
                                 + familyFolder.getFileName().quoted() + " is another user's (" + other.login() + ")"),
            entry.isNotEmpty())
            << log.lines().joinIntoString ("\n");

        const auto error = events.errors.joinIntoString ("\n");
        const auto named = entry.isEmpty() ? "the family's folder " + familyFolder.getFullPathName() + " belongs to the user " + other.login()
                                           : "the settings that choose it (" + settingsFile.getFullPathName() + ") belong to the user " + other.login();
        EXPECT_TRUE (error.contains (named)) << error;
        EXPECT_TRUE (error.contains ("Choose a library folder of this user's own for " + family)) << error;
        EXPECT_FALSE (error.contains ("above it")) << error;
        EXPECT_FALSE (error.contains ("make it writable")) << error;
        EXPECT_FALSE (defaultLibraryOf (family).exists());
    }
}

TEST_F (FamilyClaims, ARunWithALibraryOfItsOwnLeavesTheFamilysSettingsToAUserWithout)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const struct
    {
        const char* what;
        const char* family;
        const char* step; // where the other user's run claims the family; none: it runs later
    } cases[] = {
        { "the other run claims the family just before this run", "Brenmar", "family-claim" },
        { "the other run claims it between this run's decision and its use", "Corvane", "family-decided" },
        { "the other run comes later", "Orvant", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String family (c.family);
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);
        const auto own = root.get().getChildFile ("Mine/" + family);
        settings.set (ProductManager::getOwnLibraryChoiceKey (family), own.getFullPathName());

        FamilyClaimEvents events;
        auto manager = startFamily (family, events, [&] (const char* step)
            {
                if (juce::String (step) == c.step)
                    product_tests::claimFamilyAs (other, family);
            });

        // This user's library, and the family's settings left to the other user.
        EXPECT_EQ (manager->getContentFolder (family), own.getFullPathName());
        EXPECT_EQ (familyClaimOwnerOf (own), ::geteuid());
        EXPECT_TRUE (juce::String (c.step).isEmpty() ? ! settingsFile.getParentDirectory().exists()
                                                     : familyClaimOwnerOf (settingsFile) == other.uid());
        EXPECT_TRUE (events.errors.isEmpty()) << events.errors.joinIntoString ("\n");

        // The other user's run, with no choice of its own, finds them unclaimed.
        if (juce::String (c.step).isEmpty())
        {
            EXPECT_TRUE (Quelm::SharedJsonFile::claim (settingsFile));
        }
    }
}

namespace
{
/** One user's run on the shared root: its own settings, the families added
    as its start adds them, then what a plug-in install and a user-folder
    move save for each. meanwhile runs when the run is about to claim its
    family with content: the other users' runs started at the same moment. */
void familyClaimRun (const testing_support::AnotherUser* user, Quelm::JsonFile& own, const juce::String& family,
    const juce::String& bareFamily, std::function<void()> meanwhile = {})
{
    std::optional<testing_support::ScopedEffectiveUser> as;
    if (user != nullptr)
        as.emplace (user->uid(), user->gid());

    Quelm::ServerLogin signIn (own.getFile().getParentDirectory().getFullPathName(), "ardeno", "https://127.0.0.1:9");
    ProductManager manager (signIn, own);
    {
        const testing_support::ScopedRaceHook hook ([&meanwhile] (const char* step, const juce::String&)
            {
                if (juce::String (step) == "family-claim" && meanwhile)
                    std::exchange (meanwhile, {})();
            });
        manager.addFamily (family, true);
        manager.addFamily (bareFamily, false);
    }
    manager.createContentFolders (false);

    const auto userFolders = own.getFile().getSiblingFile ("User folders");

    for (const auto& name : { family, bareFamily })
    {
        auto data = product_tests::makeData (1, name, "plugin", name + " Plug-in");
        data.VERSION = "1.2.3";
        ProductManager::StartInstallerJob::saveInstalledVersion (data, &manager);
        EXPECT_TRUE (ProductManagerTestAccess::recordUserFolder (manager, name, userFolders.getChildFile (name))) << name;
        EXPECT_EQ (manager.getUserFolderSetting (name), userFolders.getChildFile (name)) << name;
    }
}
} // namespace

// Users with and without a library of their own for a family start at the
// same moment, each installs a plug-in package and records a user folder:
// only a user without a choice takes the family's settings, nobody takes
// those of a family without content, and nobody's next run says anything of
// another user's settings.
TEST_F (FamilyClaims, ARunThatDoesNotTakeTheFamilyKeepsWhatItSavesOfItsOwnAndNobodysNextRunMeetsAnotherUsersSettings)
{
    const testing_support::AnotherUser nobody ("nobody"), daemon ("daemon");
    if (nobody.whyNot().isNotEmpty() || daemon.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot() << daemon.whyNot();

    for (const auto* folder : { "", "Library", "Library/Audio", "Library/Audio/Presets" })
        ASSERT_EQ (::chmod (root.get().getChildFile (folder).getFullPathName().toRawUTF8(), 0755), 0);

    testing_support::makeFolderWithMode (root.get().getChildFile ("Users/Shared/Quelm/User Content"), 01777);

    const struct
    {
        const char* what;
        const char* family;                                     // with content
        const char* bareFamily;                                 // without
        std::vector<const testing_support::AnotherUser*> users; // the first starts, the others meanwhile
        const testing_support::AnotherUser* taker;              // the one without a choice of its own
    } cases[] = {
        { "two users, the first without a choice", "Brenmar", "Orvant", { nullptr, &nobody }, nullptr },
        { "three users, the second without a choice", "Corvane", "Dunmore", { nullptr, &nobody, &daemon }, &nobody },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String family (c.family), bareFamily (c.bareFamily);
        std::vector<std::unique_ptr<Quelm::JsonFile>> owns;

        for (const auto* user : c.users)
        {
            const auto login = user != nullptr ? user->login() : juce::String ("root");
            const auto folder = testing_support::makeFolderWithMode (root.get().getChildFile ("own/" + family + "/" + login), 0755);

            if (user != nullptr)
                user->giveAway (folder);

            owns.push_back (std::make_unique<Quelm::JsonFile>());
            owns.back()->setFile (folder.getChildFile ("settings.json"));

            if (user != c.taker)
                owns.back()->set (ProductManager::getOwnLibraryChoiceKey (family), folder.getChildFile (family + " library").getFullPathName());
        }

        const auto startAll = [&]
        {
            familyClaimRun (c.users[0], *owns[0], family, bareFamily, [&]
                {
                    for (size_t i = 1; i < c.users.size(); ++i)
                        familyClaimRun (c.users[i], *owns[i], family, bareFamily);
                });
        };

        startAll();

        const auto settingsFile = ProductManager::getFamilySettingsFile (family);
        EXPECT_EQ (familyClaimOwnerOf (settingsFile), c.taker != nullptr ? c.taker->uid() : 0u);
        EXPECT_FALSE (ProductManager::getFamilySettingsFile (bareFamily).getParentDirectory().exists());

        for (size_t i = 0; i < c.users.size(); ++i)
        {
            const Quelm::JsonFile saved (owns[i]->getFile());
            const bool takes = c.users[i] == c.taker;
            EXPECT_EQ (saved.get<juce::String> (ProductManager::getOwnInstalledVersionKey (bareFamily), {}), "1.2.3") << i;
            EXPECT_EQ (saved.get<juce::String> (ProductManager::getOwnInstalledVersionKey (family), {}), takes ? "" : "1.2.3") << i;
        }

        EXPECT_EQ (Quelm::JsonFile (settingsFile).get<juce::String> ("/version", {}), "1.2.3");

        // Everyone's next run.
        const testing_support::LogCapture log;
        startAll();

        for (const auto& entry : log.entries())
            EXPECT_FALSE (entry.level >= Quelm::LogLevel::warning && entry.text.contains ("settings")) << entry.text;
    }
}
