#include "tests/products/ProductTestSupport.h"

#include "platform/Locations.h"

namespace
{
using product_tests::contentOf;
juce::String userFolderOf (const juce::String& family)
{
    return Quelm::JsonFile (ProductManager::getFamilySettingsFile (family)).get<juce::String> ("/user_folder", {});
}

class UserContentRoot : public product_tests::ManagerFixture
{
protected:
    UserContentRoot()
    {
        manager->addFamily ("Pelorin", false);
        manager->addFamily ("Brenmar", false);
        manager->setUserFolder (oldRoot, false);
    }

    juce::File write (const juce::File& file, const juce::String& text) const
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    const juce::File oldRoot = root.get().getChildFile ("Old/Quelm User Content");
    const juce::File newRoot = root.get().getChildFile ("New/Quelm User Content");
    std::unique_ptr<ProductManager> manager = makeManager();
};
} // namespace

TEST_F (UserContentRoot, WithoutMovingOnlyTheNewFoldersAreMadeAndRecorded)
{
    EXPECT_EQ (userFolderOf ("Pelorin"), oldRoot.getChildFile ("pelorin").getFullPathName());
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "mine");

    manager->setUserFolder (newRoot, false);

    for (auto* family : { "pelorin", "brenmar" })
    {
        EXPECT_EQ (userFolderOf (family), newRoot.getChildFile (family).getFullPathName());
        EXPECT_TRUE (newRoot.getChildFile (family).isDirectory());
    }

    EXPECT_EQ (contentOf (newRoot), juce::StringArray ({ "brenmar", "pelorin" }));
    EXPECT_TRUE (oldRoot.getChildFile ("pelorin/likes.csv").existsAsFile());
}

TEST_F (UserContentRoot, MovingTakesEveryFileAlongAndClearsOnlyTheOldRoot)
{
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "old likes");
    write (newRoot.getChildFile ("pelorin/likes.csv"), "new likes");
    write (oldRoot.getChildFile ("pelorin/same.csv"), "identical");
    write (newRoot.getChildFile ("pelorin/same.csv"), "identical");
    write (oldRoot.getChildFile ("pelorin/User presets/Bass/Deep.fxp"), "preset");
    write (oldRoot.getChildFile ("Stale/.DS_Store"), "litter");
    write (oldRoot.getChildFile ("brenmar/Thumbs.db"), "litter"); // no longer Brenmar's folder, see below
    write (oldRoot.getChildFile ("Other/keep.txt"), "not a family's");

    // Brenmar's folder was recorded outside the old root, in the home, whose
    // empty folders are the user's business.
    const auto home = platform::Locations::userHome();
    ASSERT_TRUE (home.getChildFile ("Empty Project").createDirectory());
    write (home.getChildFile ("brenmar/bookmarks.csv"), "bookmarks");
    {
        Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("Brenmar"));
        file.set ("/user_folder", home.getChildFile ("brenmar").getFullPathName());
        ASSERT_TRUE (file.save());
    }

    manager->setUserFolder (newRoot, true);

    const juce::StringArray expected { "brenmar", "brenmar/bookmarks.csv = bookmarks", "pelorin",
        "pelorin/User presets", "pelorin/User presets/Bass", "pelorin/User presets/Bass/Deep.fxp = preset",
        "pelorin/likes(2).csv = old likes", "pelorin/likes.csv = new likes", "pelorin/same.csv = identical" };
    EXPECT_EQ (contentOf (newRoot), expected);

    // The old root keeps only what still holds files; the home keeps everything but the moved file.
    EXPECT_EQ (contentOf (oldRoot), juce::StringArray ({ "Other", "Other/keep.txt = not a family's" }));
    EXPECT_TRUE (home.getChildFile ("Empty Project").isDirectory());
    EXPECT_FALSE (home.getChildFile ("brenmar/bookmarks.csv").exists());

    for (auto* family : { "pelorin", "brenmar" })
        EXPECT_EQ (userFolderOf (family), newRoot.getChildFile (family).getFullPathName());

    // The same root again changes nothing.
    write (oldRoot.getChildFile ("pelorin/late.csv"), "written after the move");
    manager->setUserFolder (newRoot, true);
    EXPECT_EQ (contentOf (newRoot), expected);
    EXPECT_TRUE (oldRoot.getChildFile ("pelorin/late.csv").existsAsFile());

    // Once everything has left it, the old root goes too.
    manager->setUserFolder (oldRoot, false);
    oldRoot.getChildFile ("pelorin/late.csv").deleteFile();
    oldRoot.getChildFile ("Other/keep.txt").deleteFile();
    manager->setUserFolder (newRoot, true);
    EXPECT_FALSE (oldRoot.exists());
}
