#include <gtest/gtest.h>

#include "support/Crc32c.h"
#include "support/JsonFile.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"
#include "tests/support/DiskDamage.h"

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
    EXPECT_TRUE (again.output.contains ("Unattended install: everything is already up to date")) << again.output;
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
            EXPECT_FALSE (run.output.contains ("everything is already up to date")) << run.output;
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
} // namespace
