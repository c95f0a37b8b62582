#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Locations.h"
#include "support/JsonFile.h"

#include <sys/stat.h>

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

        auto manager = makeManager();
        FamilyClaimEvents events;
        manager->addListener (&events);

        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String&)
                {
                    if (juce::String (step) == c.step)
                        product_tests::claimFamilyAs (other, family);
                });

            manager->addFamily (family, true);
            manager->createContentFolders (false);
        }

        manager->removeListener (&events);

        // The family is one user's: its settings and the library they choose.
        const auto owner = c.othersFamily ? other.uid() : ::geteuid();
        EXPECT_EQ (familyClaimOwnerOf (settingsFile), owner);
        EXPECT_EQ (ProductManager::usesOwnLibraryChoice (family), c.othersFamily);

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
