#include <gtest/gtest.h>

#include "support/Crc32c.h"
#include "support/JsonFile.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"
#include "tests/support/DiskDamage.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/UnprivilegedUser.h"

#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The built application, run unattended against the local servers, on a
// machine where the account's expansions are installed already: what changed
// on the server or on the disk since is installed, and the run ends 0 only
// when every expansion is what its list says.

namespace
{
using app_tests::ApplicationProcess;
using namespace testing_support;
using demo_catalogue::essentialsId;

using demo_catalogue::demoPassword;
using demo_catalogue::demoUser;

juce::MemoryBlock repairedFileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

class UnattendedRepair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        catalogue = demo_catalogue::make (demo.get(), {}, demoPassword);
        ASSERT_TRUE (catalogue.isObject());

        files = std::make_unique<Http2FileServer> (demo / "static");
        catalogue.getDynamicObject()->setProperty ("fileBase", files->url());
        server = std::make_unique<ContentServer> (catalogue, demo / "static");

        const auto first = install();
        ASSERT_EQ (first.exitCode, 0) << first.output;
    }

    ApplicationProcess::Result install()
    {
        return ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
                { "QUELM_SERVER_URL", server->url().toStdString() },
                { "QUELM_ACCOUNT_URL", server->url().toStdString() },
                { "QUELM_EXTRA_CA", TestCertificates::get().caFile.getFullPathName().toStdString() },
                { "DISPLAY", "" } });
    }

    const juce::var& entry (int index) const
    {
        return catalogue["fileLists"][juce::Identifier (juce::String (essentialsId))]["files"][index];
    }

    juce::File installed (const juce::var& listed) const
    {
        const Quelm::JsonFile familySettings (root / "Users/Shared/Quelm/brenmar/settings.json");
        const juce::File library (familySettings.get<juce::String> ("/library_folder", {}));
        return library.getChildFile (listed["NAME"].toString().fromFirstOccurrenceOf ("/", false, false));
    }

    /** The product-data cache of the user who runs the tests. */
    juce::File productDataCache() const
    {
        const auto* account = ::getpwuid (::geteuid());
        return root.get().getChildFile ("Users/" + juce::String (account != nullptr ? account->pw_name : "")
                                        + "/Library/Application Support/Quelm/ardeno/cache");
    }

    juce::File source (const juce::var& listed) const { return (demo / "static").getChildFile (listed["SOURCE"].toString()); }

    TempFolder demo, root;
    juce::var catalogue;
    std::unique_ptr<Http2FileServer> files;
    std::unique_ptr<ContentServer> server;
};

TEST_F (UnattendedRepair, AnUpdateThatKeepsTheSizesIsInstalled)
{
    // The new version flips the first byte of one preset: the same size and
    // listed time, a new checksum.
    const auto& listed = entry (0);
    auto bytes = repairedFileBytes (source (listed));
    static_cast<char*> (bytes.getData())[0] ^= 0x01;
    overwriteInPlace (source (listed), bytes);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (source (listed).setLastModificationTime (juce::Time::fromISO8601 (listed["MTIME"].toString())));
    listed.getDynamicObject()->setProperty ("CRC32C", (juce::int64) Quelm::crc32c (bytes));

    for (auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        if ((int) product["PRODUCT_ID"] == essentialsId)
        {
            product.getDynamicObject()->setProperty ("VERSION", "1.0.1");
            product.getDynamicObject()->setProperty ("LAST_MODIFICATION", "2024-09-01 10:00:00");
        }
    }

    server->setCatalogue (catalogue);

    const auto update = install();
    ASSERT_EQ (update.exitCode, 0) << update.output;
    EXPECT_TRUE (update.output.contains ("Brenmar Essentials: Download completed successfully")) << update.output;
    EXPECT_TRUE (repairedFileBytes (installed (listed)) == bytes) << "the old bytes stayed: " << update.output;

    const auto again = install();
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("Unattended install: everything else is already up to date; left out, as said above: Orvant")) << again.output;
}

TEST_F (UnattendedRepair, DamageOnDiskIsRepairedBeforeTheRunEnds)
{
    int index = 0;

    for (auto& damage : diskDamages())
    {
        SCOPED_TRACE (damage.what);
        const auto file = installed (entry (index++));
        const auto original = repairedFileBytes (file);
        ASSERT_GT (original.getSize(), 0u);
        damage.apply (file);

        const auto repair = install();
        EXPECT_EQ (repair.exitCode, 0) << repair.output;
        EXPECT_TRUE (repair.output.contains ("Unattended install: queued 1 product(s)")) << repair.output;
        EXPECT_TRUE (repair.output.contains ("Unattended install: finished")) << repair.output;
        EXPECT_TRUE (repairedFileBytes (file) == original) << repair.output;
    }
}

/** The lines of the run's log file so far, found below the root folder. */
juce::String repairedRunLogSoFar (const juce::File& rootFolder)
{
    juce::String text;

    for (const auto& file : rootFolder.findChildFiles (juce::File::findFiles, true, "*.txt"))
        if (file.getParentDirectory().getFileName() == "log")
            text << file.loadFileAsString();

    return text;
}

// A product's remembered state says nothing of its files: the run decides
// only once this run's check of it has ended, which needs its product data.
// Held back, the data is let go once the run has said what it waits for; a
// busy or timed-out answer is asked again; refused or missing, the run says
// the product was not checked and does not end with 0.
TEST_F (UnattendedRepair, TheRunDecidesOnlyAfterThisRunsCheckOfEachProduct)
{
    struct RunCheckCase
    {
        const char* what;
        const char* fault;
        bool arrives;
        int requests; // of the product data; 0: not counted
    };

    const auto infoPath = "/products/list/mac/" + juce::String (essentialsId) + ".json";
    const auto waitingLine = "Unattended install: waiting for the product data of Brenmar Essentials";

    for (const auto& row : { RunCheckCase { "held back", R"({"hold": true, "times": 2})", true, 0 },
             RunCheckCase { "too many requests", R"({"status": 429, "times": 1, "headers": [["Retry-After", "1"]]})", true, 2 },
             RunCheckCase { "timed out", R"({"status": 408, "times": 1})", true, 2 },
             RunCheckCase { "refused", R"({"status": 503})", false, 0 },
             RunCheckCase { "missing", R"({"status": 404})", false, 1 } })
    {
        SCOPED_TRACE (row.what);
        const bool held = juce::String (row.fault).contains ("hold");

        // Three files of the installed product damaged, as one would find them.
        std::vector<std::pair<juce::File, juce::MemoryBlock>> damaged;
        int index = 0;

        for (auto& damage : diskDamages())
        {
            const auto file = installed (entry (index++));
            damaged.emplace_back (file, repairedFileBytes (file));
            damage.apply (file);
        }

        // Its product data must come from the server again.
        const auto cached = root.get().findChildFiles (juce::File::findFiles, true, juce::String (essentialsId) + ".json");
        ASSERT_FALSE (cached.isEmpty());
        for (const auto& file : cached)
        {
            if (file.getParentDirectory().getFileName() == "products")
            {
                ASSERT_TRUE (file.deleteFile());
            }
        }

        server->reset();
        server->addFault (infoPath, juce::JSON::parse (row.fault));

        // Held data goes some seconds after the run has said it waits for it,
        // so that the run could say it again if it would (or, when it never
        // says so, long after it could have). A request that gives up
        // meanwhile is held again once.
        bool released = false;
        double askedAt = 0, saidAt = 0, lookedAt = 0;

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
                { "QUELM_SERVER_URL", server->url().toStdString() },
                { "QUELM_ACCOUNT_URL", server->url().toStdString() },
                { "QUELM_EXTRA_CA", TestCertificates::get().caFile.getFullPathName().toStdString() },
                { "DISPLAY", "" } },
            120000, {}, [&] (pid_t)
            {
                if (released || ! held)
                    return false;

                const auto now = juce::Time::getMillisecondCounterHiRes();

                if (now - lookedAt < 250)
                    return false;

                lookedAt = now;

                if (askedAt == 0)
                    for (const auto& request : server->requests())
                        if (request["path"].toString().startsWith (infoPath))
                            askedAt = now;

                if (askedAt == 0)
                    return false;

                if (saidAt == 0 && repairedRunLogSoFar (root.get()).contains (waitingLine))
                    saidAt = now;

                if ((saidAt != 0 && now - saidAt > 7000) || now - askedAt > 40000)
                {
                    released = true;
                    server->release();
                }

                return false;
            });

        if (row.requests != 0)
        {
            int asked = 0;

            for (const auto& request : server->requests())
                if (request["path"].toString().startsWith (infoPath))
                    ++asked;

            EXPECT_EQ (asked, row.requests) << run.output;
        }

        if (held)
        {
            EXPECT_TRUE (released) << run.output;
            EXPECT_EQ (run.output.indexOf (waitingLine), run.output.lastIndexOf (waitingLine)) << run.output;
            EXPECT_TRUE (run.output.contains (waitingLine)) << run.output;
        }

        if (row.arrives)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("Unattended install: queued 1 product(s)")) << run.output;

            for (const auto& [file, original] : damaged)
                EXPECT_TRUE (repairedFileBytes (file) == original) << file.getFullPathName() << "\n"
                                                                   << run.output;
        }
        else
        {
            EXPECT_NE (run.exitCode, 0) << run.output;
            EXPECT_FALSE (run.output.contains ("already up to date")) << run.output;
            EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("not checked, their product data could not be had: ", false, false)
                             .upToFirstOccurrenceOf ("\n", false, false)
                             .contains ("Brenmar Essentials"))
                << run.output;

            // The next run, with the data, repairs what this one could not check.
            server->reset();
            const auto after = install();
            EXPECT_EQ (after.exitCode, 0) << after.output;

            for (const auto& [file, original] : damaged)
                EXPECT_TRUE (repairedFileBytes (file) == original) << file.getFullPathName() << "\n"
                                                                   << after.output;
        }
    }
}

/** The library file a listed name of the product takes below a root folder. */
juce::File urCacheInstalled (const juce::File& rootFolder, const juce::var& listed)
{
    const Quelm::JsonFile familySettings (rootFolder.getChildFile ("Users/Shared/Quelm/brenmar/settings.json"));
    const juce::File library (familySettings.get<juce::String> ("/library_folder", {}));
    return library.getChildFile (listed["NAME"].toString().fromFirstOccurrenceOf ("/", false, false));
}

// Another user's entry left below the product-data cache from a time the home
// was open: the run neither waits on it nor reads through it, ends naming it
// and its owner, and checks the product against the list it fetched itself.
TEST_F (UnattendedRepair, AnotherUsersEntryInTheProductDataCacheIsNamedAndNothingIsReadThroughIt)
{
    enum class UrCachePlant
    {
        link,
        pipe
    };

    struct UrCacheCase
    {
        juce::String entry; // below "cache"
        UrCachePlant plant;
        bool endsTheStart;
    };

    const auto list = juce::String (essentialsId) + ".json";
    const std::vector<UrCacheCase> cases {
        { "products/" + list, UrCachePlant::link, false },
        { "products/" + list, UrCachePlant::pipe, false },
        { "verified/" + list, UrCachePlant::link, false },
        { "verified/" + list, UrCachePlant::pipe, false },
        { "products", UrCachePlant::link, true },
        { "verified", UrCachePlant::link, true },
        { "images", UrCachePlant::link, true },
    };

    constexpr int deletedFiles = 5;

    // Root runs it with nobody as the other user; nobody runs it with daemon as the other.
    for (const bool asUser : { false, true })
    {
        SCOPED_TRACE (asUser ? "run by an ordinary user" : "run by root");
        const AnotherUser other (asUser ? "daemon" : "nobody");
        std::unique_ptr<UnprivilegedUser> runner;

        if (asUser)
            runner = std::make_unique<UnprivilegedUser>();

        if (other.whyNot().isNotEmpty() || (runner != nullptr && runner->whyNot().isNotEmpty()))
            GTEST_SKIP() << other.whyNot() << (runner != nullptr ? runner->whyNot() : juce::String());

        const auto* account = ::getpwnam (asUser ? "nobody" : "root");
        ASSERT_NE (account, nullptr);
        const auto runnerUid = account->pw_uid;
        const auto runnerGid = account->pw_gid;
        const auto login = juce::String (account->pw_name);

        const auto rootFolder = asUser ? runner->getHome().getChildFile ("root") : root.get();
        const auto caFile = asUser ? runner->getHome().getChildFile ("ca.pem") : TestCertificates::get().caFile;

        if (asUser)
        {
            ASSERT_TRUE (TestCertificates::get().caFile.copyFileTo (caFile));
            ASSERT_EQ (::chmod (caFile.getFullPathName().toRawUTF8(), 0644), 0);
        }

        const auto run = [&]
        {
            // The bound only ends a run that hangs.
            return ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
                { { "QUELM_ROOT", rootFolder.getFullPathName().toStdString() },
                    { "QUELM_SERVER_URL", server->url().toStdString() },
                    { "QUELM_ACCOUNT_URL", server->url().toStdString() },
                    { "QUELM_EXTRA_CA", caFile.getFullPathName().toStdString() },
                    { "DISPLAY", "" } },
                60000, runner != nullptr ? runner->command() : juce::StringArray());
        };

        // The user's own installation (the fixture made root's); one without
        // administrator rights leaves the plug-in packages out.
        if (asUser)
        {
            const auto first = run();
            ASSERT_NE (first.exitCode, -1) << first.output;
        }

        const auto cache = rootFolder.getChildFile ("Users/" + login + "/Library/Application Support/Quelm/ardeno/cache");
        const auto cachedList = cache.getChildFile ("products/" + list).loadFileAsString();
        const auto cachedRecord = cache.getChildFile ("verified/" + list).loadFileAsString();
        ASSERT_TRUE (cachedList.isNotEmpty()) << cache.getFullPathName();
        ASSERT_TRUE (cachedRecord.isNotEmpty()) << cache.getFullPathName();

        // The other user's list, of the same date, leaves out the files the
        // run must repair: read through the link, it would hide them.
        juce::StringArray hidden;
        for (int i = 0; i < deletedFiles; ++i)
            hidden.add (entry (i)["NAME"].toString());

        auto othersList = juce::JSON::parse (cachedList);
        ASSERT_TRUE (othersList["files"].isArray());
        auto* listedFiles = othersList["files"].getArray();
        for (int i = listedFiles->size(); --i >= 0;)
            if (hidden.contains ((*listedFiles)[i]["NAME"].toString()))
                listedFiles->remove (i);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.entry + (c.plant == UrCachePlant::link ? " (a link)" : " (a pipe)"));

            for (int i = 0; i < deletedFiles; ++i)
                urCacheInstalled (rootFolder, entry (i)).deleteFile();

            const auto planted = cache.getChildFile (c.entry);
            ASSERT_TRUE (planted.getParentDirectory().isDirectory()) << planted.getFullPathName();
            planted.deleteRecursively();

            // The other user's: what the entry leads to, open to all.
            const auto victim = rootFolder.getChildFile ("victim-" + juce::Uuid().toDashedString());
            const auto isFolder = ! c.entry.containsChar ('/');
            const auto victimFile = isFolder ? victim.getChildFile (list) : victim;
            ASSERT_TRUE (victimFile.getParentDirectory().createDirectory());
            ASSERT_TRUE (victimFile.replaceWithText (c.entry.startsWith ("products") ? juce::JSON::toString (othersList) : cachedRecord));
            const auto victimText = victimFile.loadFileAsString();

            for (const auto& owned : { victim, victimFile })
            {
                ASSERT_EQ (::chmod (owned.getFullPathName().toRawUTF8(), owned.isDirectory() ? 0777 : 0666), 0);
                other.giveAway (owned);
            }

            if (c.plant == UrCachePlant::link)
            {
                other.plantLink (planted, victim);
            }
            else
            {
                ASSERT_EQ (::mkfifo (planted.getFullPathName().toRawUTF8(), 0666), 0);
                ASSERT_EQ (::chmod (planted.getFullPathName().toRawUTF8(), 0666), 0);
                other.giveAway (planted);
            }

            const auto result = run();

            // Ended by itself, naming the entry and its owner, and not as a success.
            EXPECT_NE (result.exitCode, -1) << "the run hung: " << result.output;
            EXPECT_NE (result.exitCode, 0) << result.output;
            EXPECT_TRUE (result.output.contains (planted.getFullPathName().quoted())) << result.output;
            EXPECT_TRUE (result.output.contains ("another user's (" + other.login() + ")")) << result.output;
            EXPECT_FALSE (result.output.contains ("already up to date")) << result.output;

            if (c.endsTheStart)
            {
                EXPECT_TRUE (result.output.contains ("cannot be used")) << result.output;
            }
            else
            {
                // Checked against the list it fetched: every deleted file is back.
                for (int i = 0; i < deletedFiles; ++i)
                    EXPECT_TRUE (repairedFileBytes (urCacheInstalled (rootFolder, entry (i))) == repairedFileBytes (source (entry (i))))
                        << hidden[i] << "\n"
                        << result.output;
            }

            // Nothing of the run's went where the entry leads.
            EXPECT_EQ (victimFile.loadFileAsString(), victimText);
            if (isFolder)
            {
                EXPECT_EQ (victim.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
            }

            ASSERT_EQ (::unlink (planted.getFullPathName().toRawUTF8()), 0);
            victim.deleteRecursively();

            // The folder the plant took, the user's own again.
            if (isFolder)
            {
                ASSERT_TRUE (planted.createDirectory());
                ASSERT_EQ (::chown (planted.getFullPathName().toRawUTF8(), runnerUid, runnerGid), 0);
            }
        }
    }
}

// A list just fetched is the list the run checks against, also when the cache
// cannot keep it: the older list that stays in the cache is not read back.
TEST_F (UnattendedRepair, AFetchedListThatTheCacheCannotKeepIsTheListTheRunChecksAgainst)
{
    const auto products = productDataCache().getChildFile ("products");
    const auto list = juce::String (essentialsId) + ".json";
    auto older = juce::JSON::parse (products.getChildFile (list).loadFileAsString());
    ASSERT_TRUE (older["files"].isArray()) << products.getFullPathName();

    // An older list of the product, without the files that are now gone.
    constexpr int deletedFiles = 5;
    juce::StringArray gone;
    for (int i = 0; i < deletedFiles; ++i)
    {
        gone.add (entry (i)["NAME"].toString());
        ASSERT_TRUE (installed (entry (i)).deleteFile());
    }

    auto* listed = older["files"].getArray();
    for (int i = listed->size(); --i >= 0;)
        if (gone.contains ((*listed)[i]["NAME"].toString()))
            listed->remove (i);
    older.getDynamicObject()->setProperty ("last_modification", "2020-01-01 00:00:00");

    // The cache's folder on a drive that is full once the older list is on it.
    const ScopedTmpfsMount full (products, "size=64k,mode=0755");
    if (! full.isMounted())
        GTEST_SKIP() << full.getError();
    ASSERT_TRUE (products.getChildFile (list).replaceWithText (juce::JSON::toString (older)));
    {
        const int filler = ::open (products.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE (filler, 0);
        const std::vector<char> block (4096, 'x');
        while (::write (filler, block.data(), block.size()) > 0)
        {
        }
        ::close (filler);
    }

    const auto run = install();
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Write failed: ")) << run.output;

    for (int i = 0; i < deletedFiles; ++i)
        EXPECT_TRUE (repairedFileBytes (installed (entry (i))) == repairedFileBytes (source (entry (i)))) << gone[i] << "\n"
                                                                                                          << run.output;
}

// A full disk where a folder of the product-data cache is missing (an account
// that never downloaded has no "verified"): the run starts all the same,
// checks against the list it fetched, and names the folder it could not make
// by its full path.
TEST_F (UnattendedRepair, AFullDiskWhereACacheFolderIsMissingStillStartsAndChecksAgainstTheFetchedList)
{
    const auto cache = productDataCache();
    const auto list = juce::String (essentialsId) + ".json";
    const juce::StringArray parts { "products", "verified", "images" };
    constexpr int deletedFiles = 5;

    // Pictures are the window's: the run writes lists and records alone.
    for (const auto& missing : { parts[0], parts[1] })
    {
        SCOPED_TRACE (missing);

        for (int i = 0; i < deletedFiles; ++i)
            ASSERT_TRUE (installed (entry (i)).deleteFile());

        // The cache on a drive of its own, with the other folders, and full.
        const ScopedTmpfsMount full (cache, "size=64k,nr_inodes=16,mode=0755");
        if (! full.isMounted())
        {
            GTEST_SKIP() << full.getError();
        }

        for (const auto& part : parts)
        {
            if (part != missing)
            {
                ASSERT_TRUE (cache.getChildFile (part).createDirectory());
            }
        }

        full.fill();

        const auto run = install();
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.contains ("cannot be used")) << run.output;
        EXPECT_FALSE (run.output.contains (missing.quoted() + ":")) << run.output;

        EXPECT_TRUE (run.output.contains ("Write failed: " + cache.getChildFile (missing + "/" + list).getFullPathName() + " ("
                                          + cache.getChildFile (missing).getFullPathName().quoted() + ": No space left on device)"))
            << run.output;

        for (int i = 0; i < deletedFiles; ++i)
        {
            EXPECT_TRUE (repairedFileBytes (installed (entry (i))) == repairedFileBytes (source (entry (i))))
                << entry (i)["NAME"].toString() << "\n"
                << run.output;
        }
    }
}
} // namespace
