/*
 * Tests what a ProductManager remembers between runs and what it lets go. Many tests write the
 * saved-state file, build a manager that reads it in its constructor, add catalogue products so
 * that the remembered values are applied, and destroy the manager so that the file is written
 * anew. File and settings must therefore be prepared before the manager is made, and results on
 * disk are read once its scope has ended. Other tests cover emptying the catalogue and queue,
 * moving old user files, writing settings from several threads, and waiting for a job that
 * outlasts the pool's time limit.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedThread.h"

#include "platform/Locations.h"

#include <string>
#include <thread>

namespace
{
using product_tests::makeData;

struct CountingListener : ProductManager::Listener
{
    void productsChanged() override { ++productsChangedCalls; }
    void queueSizeChanged (int size) override { queueSizes.add (size); }

    int productsChangedCalls = 0;
    juce::Array<int> queueSizes;
};

juce::var readStateFile (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

// Returns the first element with the id, or null when there is none or the value is no array. The
// pointer leads into the array, so the array must outlive its use.
const juce::var* findElement (const juce::var& array, int id)
{
    if (auto* elements = array.getArray())
        for (auto& element : *elements)
            if ((int) element["id"] == id)
                return &element;

    return nullptr;
}

// Builds a list in the given order, which matters because the first preset decides the remembered
// preset folder; the other arguments are the same for each file.
std::shared_ptr<product::FileList> listOf (std::initializer_list<const char*> names)
{
    auto list = std::make_shared<product::FileList>();
    for (auto* name : names)
        list->addFile (name, 1, 0u, {});
    return list;
}
} // namespace

using ProductManagerState = product_tests::ManagerFixture;

TEST_F (ProductManagerState, StatesSurviveFromOneManagerToTheNext)
{
    const auto content = root.get().getChildFile ("Content");
    const auto presets = content.getChildFile ("Presets");
    const auto samples = content.getChildFile ("Samples");
    presets.createDirectory();
    samples.createDirectory();
    presets.getChildFile ("first.fxp").create();
    samples.getChildFile ("a.plrs").create();

    {
        // No save is called: the file read below is written by the time this scope has destroyed
        // the manager, so the changes made after add are in it.
        auto manager = makeManager();
        manager->placeholders["$pelorin$"] = content.getFullPathName();

        add (*manager, makeData (10, "PELORIN", "exp", "Ten"));
        add (*manager, makeData (11, "PELORIN", "exp", "Eleven"));

        auto& ten = manager->getProduct (10);
        ten.state = ProductState::installed;
        ten.progress.completion = 0.75;
        ten.verifiedAgainst = "2024-05-01 10:00";
        // The last preset does not exist on disk, but first.fxp does and comes first, so its
        // parent folder is what gets saved.
        ten.replaceFileList (listOf ({ "$pelorin$/Presets/first.fxp", "$pelorin$/Samples/a.plrs", "$pelorin$/Presets/x.fxp" }));

        auto& eleven = manager->getProduct (11);
        eleven.state = ProductState::notInstalled;
        // The first preset is missing; a later one that exists does not count.
        eleven.replaceFileList (listOf ({ "$pelorin$/Presets/missing.fxp", "$pelorin$/Presets/first.fxp" }));
    }

    const auto saved = readStateFile (stateFile());
    ASSERT_TRUE (saved.isArray());
    ASSERT_EQ (saved.size(), 2);

    const auto* ten = findElement (saved, 10);
    ASSERT_NE (ten, nullptr);
    EXPECT_EQ ((int) (*ten)["status"], 3);
    EXPECT_DOUBLE_EQ ((double) (*ten)["completion"], 0.75);
    EXPECT_EQ ((*ten)["verifiedAgainst"].toString(), "2024-05-01 10:00");
    EXPECT_EQ ((*ten)["presetFolder"].toString(), presets.getFullPathName());
    EXPECT_EQ ((*ten)["sampleFolder"].toString(), samples.getFullPathName());

    const auto* eleven = findElement (saved, 11);
    ASSERT_NE (eleven, nullptr);
    EXPECT_FALSE (eleven->hasProperty ("presetFolder"));
    EXPECT_FALSE (eleven->hasProperty ("sampleFolder"));

    // The next run restores them when the products come back.
    auto next = makeManager();
    ASSERT_EQ (next->savedStates.count (10), 1u);
    EXPECT_EQ (next->savedStates[10].status, ProductState::installed);

    auto data = makeData (10, "PELORIN", "exp", "Ten");
    // Equal to the saved verifiedAgainst; a different stamp would turn installed into
    // updateAvailable.
    data.LAST_MODIFICATION = "2024-05-01 10:00";
    add (*next, data);
    add (*next, makeData (11, "PELORIN", "exp", "Eleven"));
    add (*next, makeData (12, "PELORIN", "exp", "Never seen"));

    EXPECT_EQ (next->getProduct (10).state.load(), ProductState::installed);
    EXPECT_DOUBLE_EQ (next->getProduct (10).progress.completion.load(), 0.75);
    EXPECT_EQ (next->getProduct (10).verifiedAgainst, "2024-05-01 10:00");
    EXPECT_EQ (next->getProduct (11).state.load(), ProductState::notInstalled);
    EXPECT_EQ (next->getProduct (12).state.load(), ProductState::unknown);
}

TEST_F (ProductManagerState, AManagerThatNeverGotACatalogueKeepsTheRememberedStates)
{
    stateFile().replaceWithText (R"([
        { "id": 5, "status": 3, "completion": 1, "verifiedAgainst": "v1", "presetFolder": "/somewhere/Presets" },
        { "id": 6, "status": 4, "completion": 0.5, "verifiedAgainst": "" }
    ])");

    // No sign-in, no network: the run ends with an empty catalogue.
    makeManager()->reset();

    // The manager above was a temporary, reset and then destroyed within one statement. Whatever
    // it wrote on the way out must still carry the two states, although no product claimed them.
    auto next = makeManager();
    ASSERT_EQ (next->savedStates.size(), 2u);
    EXPECT_EQ (next->savedStates[5].status, ProductState::installed);
    EXPECT_EQ (next->savedStates[5].presetFolder, "/somewhere/Presets");
    EXPECT_EQ (next->savedStates[5].verifiedAgainst, "v1");
    EXPECT_EQ (next->savedStates[6].status, ProductState::updateAvailable);
    EXPECT_DOUBLE_EQ (next->savedStates[6].completion, 0.5);
}

TEST_F (ProductManagerState, ProductsMissingFromThisCatalogueAreKeptBesideTheOthers)
{
    stateFile().replaceWithText (R"([ { "id": 5, "status": 3, "completion": 1 }, { "id": 6, "status": 3, "completion": 1 } ])");

    {
        auto manager = makeManager();
        // Only 6 is in this catalogue, so its new state replaces the old one while 5 is written
        // back as it was read.
        add (*manager, makeData (6, "F", "exp", "Six"));
        manager->getProduct (6).state = ProductState::notInstalled;
        manager->getProduct (6).progress.completion = 0.0;
    }

    auto next = makeManager();
    EXPECT_EQ (next->savedStates[5].status, ProductState::installed);
    EXPECT_EQ (next->savedStates[6].status, ProductState::notInstalled);
}

TEST_F (ProductManagerState, ReadsOnlyAnArrayAndTheLastElementOfAnIdWins)
{
    struct Case
    {
        const char* text;
        size_t count;
        int status7;
        juce::String verified7;
    };

    // A duplicate is replaced whole: status 2 comes with an empty stamp, not the "a" of the
    // element before. Numbers written as text are read as numbers, 42 is no state and becomes 0,
    // and the bare 3 still yields an entry, which makes two.
    const Case cases[] = {
        { "{}", 0, 0, "" },
        { "not json", 0, 0, "" },
        { R"([ {"id": 7, "status": 3, "verifiedAgainst": "a"}, {"id": 7, "status": 2} ])", 1, 2, "" },
        { R"([ {"id": "7", "status": "4", "completion": "0.25"} ])", 1, 4, "" },
        { R"([ {"id": 7, "status": 42} ])", 1, 0, "" },
        { R"([ 3, {"id": 7, "status": 1, "verifiedAgainst": "b"} ])", 2, 1, "b" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        stateFile().replaceWithText (c.text);

        // Lives for one turn of the loop, so its own write to the file is over before the next
        // case replaces the text.
        ProductManager manager (signIn, settings);
        EXPECT_EQ (manager.savedStates.size(), c.count);

        // Asked with count first, because indexing a missing id would add an entry for it.
        if (manager.savedStates.count (7) != 0)
        {
            EXPECT_EQ ((int) manager.savedStates[7].status, c.status7);
            EXPECT_EQ (manager.savedStates[7].verifiedAgainst, c.verified7);
        }
    }

    stateFile().replaceWithText (R"([ {"id": 8, "status": "4", "completion": "0.25"} ])");
    ProductManager manager (signIn, settings);
    EXPECT_DOUBLE_EQ (manager.savedStates[8].completion, 0.25);
}

TEST_F (ProductManagerState, ARememberedStateThatIsNoSoundTextOrNumberRestoresNothing)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        size_t count;
        int status7;
        double completion7 = 0.0;
    };

    // A bad id drops the whole entry, while a bad state or completion falls back to 0 and keeps
    // it. 4294967303 is 2^32 + 7 and 4294967299 is 2^32 + 3, so cutting them to 32 bits would give
    // id 7 and status 3; 1e999 is above the largest double, about 1.8e308. The lone 0xF0 opens a
    // four-byte sequence whose other bytes never follow.
    const Case cases[] = {
        { "bytes that are no UTF-8", "[ {\"id\": 7, \"status\": 3, \"verifiedAgainst\": \"\xF0\"} ]", 0, 0 },
        { "nesting too deep for JUCE's parser", std::string (100000, '['), 0, 0 },
        { "an id that wraps to 7 in 32 bits", R"([ {"id": 4294967303, "status": 3} ])", 0, 0 },
        { "an id of 23 digits", R"([ {"id": 12345678901234567890123, "status": 3} ])", 0, 0 },
        { "an id of 1e300", R"([ {"id": 1e300, "status": 3} ])", 0, 0 },
        { "a state that wraps to 3 in 32 bits", R"([ {"id": 7, "status": 4294967299} ])", 1, 0 },
        { "a completion beyond any double", R"([ {"id": 7, "status": 3, "completion": 1e999} ])", 1, 3, 0.0 },
        { "a sound state", R"([ {"id": 7, "status": 3, "completion": 0.5} ])", 1, 3, 0.5 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (stateFile().replaceWithData (c.bytes.data(), c.bytes.size()));

        ProductManager manager (signIn, settings);
        EXPECT_EQ (manager.savedStates.size(), c.count);

        if (manager.savedStates.count (7) != 0)
        {
            EXPECT_EQ ((int) manager.savedStates[7].status, c.status7);
            EXPECT_DOUBLE_EQ (manager.savedStates[7].completion, c.completion7);
        }
    }
}

TEST_F (ProductManagerState, WritesOneCompleteJsonFileAndNothingBeside)
{
    {
        auto manager = makeManager();
        for (int id = 1; id <= 50; ++id)
            add (*manager, makeData (id, "F", "exp", "P" + juce::String (id)));
    }

    EXPECT_EQ (readStateFile (stateFile()).size(), 50);
    // The pattern also matches a temporary file with the same beginning, so a leftover from
    // writing would make this more than one.
    EXPECT_EQ (applicationDataFolder().findChildFiles (juce::File::findFiles, false, "lastKnownState*").size(), 1);
}

TEST_F (ProductManagerState, RestoringFollowsTheRememberedFoldersAndTheServerStamp)
{
    const auto existing = root.get().getChildFile ("Existing");
    existing.createDirectory();

    // Ids 1 to 5 each vary one thing: stamp equal, stamp different, stamp empty, remembered folder
    // gone, remembered folder present. The folder's real path is known only at run time and is put
    // in for EXISTING.
    stateFile().replaceWithText (juce::String (R"([
        { "id": 1, "status": 3, "completion": 1, "verifiedAgainst": "same" },
        { "id": 2, "status": 3, "completion": 1, "verifiedAgainst": "old" },
        { "id": 3, "status": 3, "completion": 1, "verifiedAgainst": "" },
        { "id": 4, "status": 3, "completion": 1, "presetFolder": "/no/such/folder" },
        { "id": 5, "status": 3, "completion": 1, "sampleFolder": "EXISTING" },
        { "id": 6, "status": 3, "completion": 1 },
        { "id": 7, "status": 3, "completion": 1 }
    ])")
                                     .replace ("EXISTING", existing.getFullPathName()));

    auto manager = makeManager();

    for (int id = 1; id <= 5; ++id)
    {
        auto data = makeData (id, "F", "exp", "P" + juce::String (id));
        data.LAST_MODIFICATION = "same";
        add (*manager, data);
    }

    add (*manager, makeData (6, "G", "main", "First plug-in"));
    add (*manager, makeData (7, "G", "main", "Second plug-in"));

    const std::pair<int, ProductState> expected[] = {
        { 1, ProductState::installed },
        { 2, ProductState::updateAvailable },
        { 3, ProductState::installed },
        { 4, ProductState::notInstalled },
        { 5, ProductState::installed },
        { 6, ProductState::installed },
        { 7, ProductState::unknown }, // only the first "main" product speaks for the family
    };

    for (auto& [id, state] : expected)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (manager->getProduct (id).state.load(), state);
    }

    EXPECT_EQ (manager->getProduct (4).progress.completion.load(), 0.0);
}

TEST_F (ProductManagerState, FirstMainProductTable)
{
    auto manager = makeManager();
    add (*manager, makeData (1, "PELORIN", "exp", "Expansion"));
    add (*manager, makeData (2, "PELORIN", "main", "Pelorin"));
    add (*manager, makeData (3, "PELORIN", "main", "Pelorin again"));
    add (*manager, makeData (4, "pelorin", "main", "Other family by case"));
    add (*manager, makeData (5, "BRENMAR", "Main", "Not quite main"));

    // Of two products of type "main" in one family the second is turned down, as 3 is after 2.
    // Products of other types pass, "Main" among them, and "pelorin" counts as a family apart from
    // "PELORIN", so 4 is first there. An id outside the catalogue gives false.
    const std::pair<int, bool> cases[] = { { 1, true }, { 2, true }, { 3, false }, { 4, true }, { 5, true }, { 99, false } };

    for (auto& [id, expected] : cases)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (manager->isFirstMainProduct (id), expected);
    }
}

TEST_F (ProductManagerState, ResetForgetsTheCatalogueButNotTheQueueSettingsOrOptions)
{
    auto manager = makeManager();
    CountingListener listener;
    manager->addListener (&listener);

    add (*manager, makeData (1, "F", "exp", "One"));
    // One entry beyond the standard two, so the size check below shows that reset rebuilds the
    // placeholders instead of adding to them.
    manager->placeholders["$pelorin$"] = "/x";
    manager->hasNoFamilies = true;
    manager->unattended = true;

    manager->reset();

    EXPECT_FALSE (manager->hasProduct (1));
    EXPECT_TRUE (manager->getProductIds().isEmpty());
    EXPECT_FALSE (manager->hasNoFamilies);
    EXPECT_TRUE (manager->unattended);
    EXPECT_EQ (listener.productsChangedCalls, 1);

    ASSERT_EQ (manager->placeholders.size(), 2u);
    EXPECT_EQ (manager->placeholders["$tmp$"], platform::Locations::temporaryFolder().getFullPathName());
    EXPECT_EQ (manager->placeholders["$app$"],
        platform::Locations::sharedApplicationSupport().getChildFile ("Quelm").getFullPathName());

    manager->removeListener (&listener);
}

TEST_F (ProductManagerState, ResetEmptiesAQueueWhoseProductsItForgets)
{
    auto manager = makeManager();
    CountingListener listener;
    manager->addListener (&listener);

    add (*manager, makeData (1, "F", "exp", "One"));
    ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (1), false);
    ASSERT_EQ (manager->getQueueSize(), 1);

    manager->reset();

    // No entry may point at a product that is gone.
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (manager->getQueuePosition (1), -1);
    // One call in all: the entry was added through the test access, which tells no listener, and
    // reset reports the emptied queue once.
    EXPECT_EQ (listener.queueSizes, juce::Array<int> ({ 0 }));

    manager->removeListener (&listener);
}

TEST_F (ProductManagerState, StopAllEmptiesTheQueueAndTheFinishedNames)
{
    auto manager = makeManager();
    CountingListener listener;
    manager->addListener (&listener);

    add (*manager, makeData (1, "F", "exp", "One"));
    ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (1), true);
    ProductManagerTestAccess::finishedNames (*manager).add ("One");

    manager->stopAll();

    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_TRUE (ProductManagerTestAccess::finishedNames (*manager).isEmpty());
    EXPECT_EQ (listener.queueSizes, juce::Array<int> ({ 0 }));
    // Unlike reset, stopAll leaves the catalogue in place.
    EXPECT_TRUE (manager->hasProduct (1));

    manager->removeListener (&listener);
}

TEST_F (ProductManagerState, FormatsComeFromTheSettingsWithClapAlwaysOn)
{
    // Written before the manager is made, which takes its formats from the settings as it is
    // built. Formats with no key set here, vst3 and au, come out switched on.
    settings.set ("/formats/vst2", false);
    settings.set ("/formats/aax", false);

    auto manager = makeManager();
    EXPECT_FALSE (manager->pluginFormats.vst2);
    EXPECT_TRUE (manager->pluginFormats.vst3);
    EXPECT_TRUE (manager->pluginFormats.au);
    EXPECT_FALSE (manager->pluginFormats.aax);
    EXPECT_TRUE (manager->pluginFormats.clap);

    ProductManager::PluginFormats formats;
    formats.vst3 = false;
    manager->setPluginFormats (formats);
    EXPECT_EQ (manager->pluginFormats, formats);
}

TEST_F (ProductManagerState, OldUserDataMovesIntoANewUserFolder)
{
    const auto oldFolder = platform::Locations::commonDocuments().getChildFile ("Quelm/pelorin");
    oldFolder.createDirectory();
    oldFolder.getChildFile ("bookmarks.csv").replaceWithText ("a,b");
    oldFolder.getChildFile ("likes.csv").createDirectory(); // only files move
    oldFolder.getChildFile ("notes.txt").replaceWithText ("stays");

    const auto userFolder = root.get().getChildFile ("User Content/pelorin");
    // Only the parent is made. The user folder itself must be absent, because an existing one
    // stops the move, as the next test shows.
    userFolder.getParentDirectory().createDirectory();

    Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("PELORIN"));
    familySettings.set ("/user_folder", userFolder.getFullPathName());
    ASSERT_TRUE (familySettings.save());

    // Building and dropping the manager is enough to bring about the move; no product has to be
    // added.
    makeManager();

    EXPECT_EQ (userFolder.getChildFile ("bookmarks.csv").loadFileAsString(), "a,b");
    EXPECT_FALSE (userFolder.getChildFile ("likes.csv").exists());
    EXPECT_FALSE (oldFolder.getChildFile ("bookmarks.csv").exists());
    EXPECT_TRUE (oldFolder.getChildFile ("notes.txt").existsAsFile());
    EXPECT_FALSE (userFolder.getChildFile ("notes.txt").exists());
}

TEST_F (ProductManagerState, OldUserDataStaysWhenTheUserFolderExists)
{
    const auto oldFolder = platform::Locations::commonDocuments().getChildFile ("Quelm/brenmar");
    oldFolder.createDirectory();
    oldFolder.getChildFile ("bookmarks.csv").replaceWithText ("a,b");

    const auto userFolder = root.get().getChildFile ("User Content/brenmar");
    // The folder is empty, yet its existence is enough to keep the old files where they are.
    userFolder.createDirectory();

    Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("BRENMAR"));
    familySettings.set ("/user_folder", userFolder.getFullPathName());
    ASSERT_TRUE (familySettings.save());

    makeManager();

    EXPECT_TRUE (oldFolder.getChildFile ("bookmarks.csv").existsAsFile());
    EXPECT_FALSE (userFolder.getChildFile ("bookmarks.csv").exists());
}

TEST_F (ProductManagerState, SettingsWrittenFromSeveralThreadsKeepEveryKey)
{
    // The application's settings are one shared object with a lock of its own;
    // a family's settings are opened afresh by each writer, under the family lock.
    const auto familyFile = ProductManager::getFamilySettingsFile ("Pelorin");
    std::vector<testing_support::ScopedThread> writers;

    for (int t = 0; t < 4; ++t)
    {
        // The loop variable is captured by value, since it changes while the threads run; each
        // writer has its own key prefix, as in /t2/k7, so no two write the same key.
        writers.emplace_back ([this, t, familyFile]
            {
                for (int i = 0; i < 25; ++i)
                {
                    const auto key = "/t" + juce::String (t) + "/k" + juce::String (i);

                    settings.set (key, i);
                    settings.save();

                    // The lock has to cover loading, changing and saving together. If two writers
                    // loaded the file at the same state, the later save would drop the key the
                    // earlier one had just written.
                    const juce::ScopedLock sl (ProductManager::getFamilySettingsLock());
                    Quelm::JsonFile family (familyFile);
                    family.set (key, true);
                    family.save();
                }
            });
    }

    for (auto& writer : writers)
        writer.join();

    Quelm::JsonFile reloaded (settings.getFile());
    Quelm::JsonFile family (familyFile);

    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
        {
            const auto key = "/t" + juce::String (t) + "/k" + juce::String (i);
            // The fallback is -1 because 0 is a real value, that of k0, and a lost key must not
            // look like it.
            EXPECT_EQ (reloaded.get<int> (key, -1), i) << key;
            EXPECT_TRUE (family.get<bool> (key, false)) << key;
        }
}

TEST_F (ProductManagerState, ResetAndDestructionWaitForAJobThatIsSlowToStop)
{
    // A job that goes on well past the 5 s that the pools are given to stop
    // (an installer waiting for the system), uses the catalogue at its end,
    // and the manager once more as it is destroyed.
    struct SlowJob : juce::ThreadPoolJob
    {
        // Both references must outlive the job; stage goes from 0 to 1 when the job runs and to 2
        // when its destructor ends.
        SlowJob (ProductManager& m, std::atomic<int>& s) : juce::ThreadPoolJob ("SlowJob"), manager (m), stage (s) { }

        ~SlowJob() override
        {
            // Widens the gap between the end of the run and the end of deletion, so a caller that
            // waited only for runJob would still see stage 1.
            juce::Thread::sleep (200);
            manager.clearStopRequested();
            stage = 2;
        }

        JobStatus runJob() override
        {
            // The reference is taken before the long sleep and read after it, so a catalogue
            // cleared in the meantime would leave it dangling.
            auto& product = manager.getProduct (1);
            stage = 1;
            // 5300 ms is just beyond the 5 s limit, so a wait that gave up at the limit would
            // return while the job still runs.
            juce::Thread::sleep (5300);
            name = product.data.DISPLAY_NAME;
            return jobHasFinished;
        }

        ProductManager& manager;
        std::atomic<int>& stage;
        juce::String name;
    };

    for (bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destructor" : "reset");
        auto manager = makeManager();
        add (*manager, makeData (1, "F", "exp", "One"));

        // Declared after the manager, so in the reset case it dies first; the job must be gone by
        // then, as it writes to this variable when deleted.
        std::atomic<int> stage { 0 };
        ProductManagerTestAccess::addToPoolA (*manager, new SlowJob (*manager, stage));
        // Without this wait the stop could reach a job that has not begun, which would not test
        // waiting for a running one.
        ASSERT_TRUE (testing_support::pumpUntil ([&]
            {
                return stage.load() == 1;
            }));

        // The dot resets the pointer and destroys the manager; the arrow calls the manager's own
        // reset and keeps it.
        if (destroy)
            manager.reset();
        else
            manager->reset();

        // Returned only once the job had run to its end and been deleted.
        EXPECT_EQ (stage.load(), 2);
    }
}
