#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"

#include "support/Crc32c.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"
#include "tests/servers/TestServers.h"

#include <string>
#include <unistd.h>

using namespace testing_support;
using product_tests::makeData;

namespace
{
using testing_support::LogCapture;

struct FileListListener : ProductManager::Listener
{
    void fileListUpdated (int productId) override { updated.add (productId); }
    juce::Array<int> updated;
};

bool makeLink (const juce::File& target, const juce::File& link)
{
    return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

//==============================================================================
class FileListExpansion : public product_tests::ManagerFixture
{
protected:
    FileListExpansion()
    {
        content.createDirectory();
        outside.createDirectory();
        content.getChildFile ("Samples").createDirectory();
        makeLink (outside, content.getChildFile ("linked"));
        makeLink (outside.getChildFile ("secret.txt"), content.getChildFile ("Samples/file-link.plrs"));
        makeLink (root.get().getChildFile ("nowhere"), content.getChildFile ("dangling"));

        manager->placeholders["$pelorin$"] = content.getFullPathName();
        manager->placeholders["$brenmar$"] = {}; // a family whose folder is not set
    }

    const juce::File content = root.get().getChildFile ("Content");
    const juce::File outside = root.get().getChildFile ("Outside");
    std::unique_ptr<ProductManager> manager = makeManager();
};

TEST_F (FileListExpansion, ExpandsEachPlaceholderAndRefusesNamesThatLeaveTheirFolder)
{
    const auto c = content.getFullPathName();
    const auto tmp = manager->placeholders.at ("$tmp$");
    const auto app = manager->placeholders.at ("$app$");

    struct Case
    {
        juce::String name, expected;
        bool logged;
    };

    const Case cases[] = {
        // Each placeholder names its folder.
        { "$pelorin$/Samples/Piano.plrs", c + "/Samples/Piano.plrs", false },
        { "$pelorin$", c, false },
        { "$pelorin$/Presets/", c + "/Presets/", false },
        { "$tmp$/Pelorin 4.5.0.pkg", tmp + "/Pelorin 4.5.0.pkg", false },
        { "$app$/pelorin/settings.json", app + "/pelorin/settings.json", false },
        { "$pelorin$/Samples/..plrs", c + "/Samples/..plrs", false },
        { "$pelorin$/a/./b", c + "/a/./b", false },

        // A "$" left after expansion names no file; that is no attack, so no log.
        { "$xyz$/file", {}, false },
        { "$brenmar$/Samples/a.plrs", {}, false },
        { "$pelorin$/Samples/$nks$/a", {}, false },
        { "$pelorin", {}, false },
        { "$pelorinx/a", {}, false },
        { "", {}, false },

        // Outside the folder, or no folder at all: refused and logged.
        { "$pelorin$/../Outside/secret.txt", {}, true },
        { "$pelorin$/Samples/../../x", {}, true },
        { "$pelorin$/..", {}, true },
        { "$pelorin$x", {}, true },
        { "/etc/passwd", {}, true },
        { "Samples/a.plrs", {}, true },
        { "x$pelorin$/a", {}, true },

        // A control character would be written as given and could forge log lines.
        { "$pelorin$/Samples/new\nline.plrs", {}, true },
        { "$pelorin$/Samples/tab\there.plrs", {}, true },
        { "$pelorin$/Samples/\x1b[31mred.plrs", {}, true },
        { "$pelorin$/Samples/del\x7f.plrs", {}, true },
        { "$pelorin$/Samples/" + juce::String::charToString (0x9b) + "2J.plrs", {}, true },
        { "\n$pelorin$/a", {}, true },

        // Only the text is judged: links the user placed in the library are followed.
        { "$pelorin$/linked/secret.txt", c + "/linked/secret.txt", false },
        { "$pelorin$/linked", c + "/linked", false },
        { "$pelorin$/Samples/file-link.plrs", c + "/Samples/file-link.plrs", false },
        { "$pelorin$/dangling", c + "/dangling", false },
    };

    for (auto& item : cases)
    {
        SCOPED_TRACE (Quelm::quotedForLog (item.name).toStdString());
        const LogCapture log;

        EXPECT_EQ (manager->expandPath (item.name), item.expected);
        EXPECT_EQ (log.contains ("Refused path"), item.logged);

        // A refusal is one log line however the name is made.
        for (auto& line : log.lines())
            EXPECT_FALSE (Quelm::hasControlCharacters (line)) << line;
    }
}

TEST_F (FileListExpansion, TheFolderItselfMayBeALink)
{
    // The user may keep the library on another drive behind a link.
    const auto link = root.get().getChildFile ("Library link");
    ASSERT_TRUE (makeLink (content, link));
    manager->placeholders["$pelorin$"] = link.getFullPathName();

    EXPECT_EQ (manager->expandPath ("$pelorin$/Samples/a.plrs"), link.getFullPathName() + "/Samples/a.plrs");
}

//==============================================================================
class FileListParsing : public product_tests::ManagerFixture
{
protected:
    FileListParsing()
    {
        add (*manager, makeData (7, "PELORIN", "exp", "Strings"));
        manager->addListener (&listener);
    }

    ~FileListParsing() override { manager->removeListener (&listener); }

    std::unique_ptr<ProductManager> manager = makeManager();
    FileListListener listener;
};

TEST_F (FileListParsing, ReadsTheListAsTheContentServerSendsIt)
{
    // The static files give the server real sizes, checksums and times.
    TempFolder staticRoot;
    (staticRoot / "strings/Violin.plrs").create();
    (staticRoot / "strings/Violin.plrs").replaceWithText ("violin samples");

    auto catalogue = juce::JSON::parse (R"({
        "users": [ { "username": "ana@example.com", "password": "pw", "firstname": "Ana", "fullname": "Ana Lima" } ],
        "owned": { "families": [] },
        "fileLists": { "7": {
            "urls": { "3000000000": "https://cdn.example/big", "12abc": "https://cdn.example/leading-digits" },
            "files": [
                { "NAME": "$pelorin$/Samples/Violin.plrs", "SOURCE": "strings/Violin.plrs" },
                { "NAME": "$pelorin$/Presets/Bow.fxp", "SIZE": 10, "CRC32C": 4294967295, "MTIME": "2024-03-05T10:20:30Z",
                  "URL": "https://cdn.example/bow" },
                { "NAME": "$pelorin$/NKS/Bow.NKSF", "SIZE": 1, "CRC32C": 1 },
                { "NAME": "$pelorin$/$nks_system$/x.png", "SIZE": 1, "CRC32C": 2 },
                { "NAME": "$pelorin$/Presets/Undated.fxp", "SIZE": 3, "CRC32C": 3000000000, "MTIME": "" },
                { "NAME": "$pelorin$/Presets/Misdated.fxp", "SIZE": 4, "CRC32C": 4, "MTIME": "not a time" },
                { "SIZE": 5 }
            ],
            "total_length": 123456789012
        } }
    })");

    ContentServer server (catalogue, staticRoot.get());
    ScopedServerSettings serverSettings (&server);
    Quelm::ServerLogin login (applicationDataFolder().getFullPathName(), "ardeno", server.url());

    bool signedIn = false;
    login.loginWithCredentials ("ana@example.com", "pw", {}, [&] (auto result)
        {
            signedIn = result.ok;
        });
    ASSERT_TRUE (pumpUntil ([&]
        {
            return signedIn;
        }));

    juce::String reply;
    login.serverGet (server.urlFor ("/products/urls/1.0.0/mac/7/"), [&] (auto result)
        {
            reply = result.data.toString();
        });
    ASSERT_TRUE (pumpUntil ([&]
        {
            return reply.isNotEmpty();
        }));

    const auto list = manager->parseFileList (7, reply);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (manager->getFileList (manager->getProduct (7)), list);
    EXPECT_FALSE (manager->getProduct (7).fileListParsing.load());

    ASSERT_EQ (list->files.size(), 5u); // the ".NKSF" and "$nks_system$" entries are left out

    const auto& violin = list->files[0];
    EXPECT_EQ (violin.name, "$pelorin$/Samples/Violin.plrs");
    EXPECT_EQ (violin.size, 14);
    EXPECT_EQ (violin.crc, Quelm::crc32c ("violin samples", 14));
    EXPECT_EQ (violin.modificationTime.toMilliseconds() / 1000,
        (staticRoot / "strings/Violin.plrs").getLastModificationTime().toMilliseconds() / 1000);
    EXPECT_EQ (list->getUrl (violin), server.url() + "/files/strings/Violin.plrs");

    const auto& bow = list->files[1];
    EXPECT_EQ (bow.crc, 4294967295u);
    EXPECT_EQ (bow.modificationTime, juce::Time::fromISO8601 ("2024-03-05T10:20:30Z"));
    EXPECT_EQ (list->getUrl (bow), "https://cdn.example/bow");

    EXPECT_EQ (list->files[2].crc, 3000000000u);
    EXPECT_EQ (list->getUrl (list->files[2]), "https://cdn.example/big");
    EXPECT_EQ (list->files[2].modificationTime.toMilliseconds(), 0);
    EXPECT_EQ (list->files[3].modificationTime.toMilliseconds(), 0);

    EXPECT_EQ (list->files[4].name, "");
    EXPECT_EQ (list->files[4].size, 5);
    EXPECT_EQ (list->files[4].crc, 0u);

    EXPECT_EQ (list->urls.at (12), "https://cdn.example/leading-digits");
    EXPECT_EQ (list->totalLength, 123456789012);

    for (auto& file : list->files)
    {
        EXPECT_EQ (file.bytesPresent.load(), 0);
        EXPECT_FALSE (file.isValid.load());
        EXPECT_EQ (file.bytesDownloaded.load(), 0);
        EXPECT_EQ (file.batch.load(), 0);
    }

    EXPECT_TRUE (pumpUntil ([&]
        {
            return listener.updated.contains (7);
        }));
}

TEST_F (FileListParsing, TextThatIsNoObjectChangesNothing)
{
    const auto before = manager->getFileList (manager->getProduct (7));

    for (auto text : { "", "[1, 2]", "not json", "42" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (manager->parseFileList (7, text), nullptr);
    }

    EXPECT_EQ (manager->getFileList (manager->getProduct (7)), before);

    const auto empty = manager->parseFileList (7, "{}");
    ASSERT_NE (empty, nullptr);
    EXPECT_TRUE (empty->files.empty());
    EXPECT_TRUE (empty->urls.empty());
    EXPECT_EQ (empty->totalLength, 0);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (listener.updated, juce::Array<int> ({ 7 }));
}

TEST_F (FileListParsing, AnEntryWithANumberOutOfRangeIsRefusedAndTheRestStands)
{
    struct Case
    {
        const char* numbers; // of the odd entry
        bool kept;
        juce::int64 size = 0;
        juce::uint32 crc = 0;
    };

    const Case cases[] = {
        { R"("SIZE": 1e300, "CRC32C": 1)", false },
        { R"("SIZE": -5, "CRC32C": 1)", false },
        { R"("SIZE": 5.5, "CRC32C": 1)", false },
        { R"("SIZE": 12345678901234567890123, "CRC32C": 1)", false },
        { R"("SIZE": 1099511627777, "CRC32C": 1)", false }, // 1 TiB and a byte
        { R"("SIZE": true, "CRC32C": 1)", false },
        { R"("SIZE": 1, "CRC32C": 4294967296)", false },
        { R"("SIZE": 1, "CRC32C": 4294967297)", false },           // 1 once cut to 32 bits
        { R"("SIZE": 1, "CRC32C": 18446744073709551617)", false }, // 1 once wrapped to 64 bits
        { R"("SIZE": 1, "CRC32C": -1)", false },
        { R"("SIZE": 1099511627776, "CRC32C": 4294967295)", true, (juce::int64) 1 << 40, 4294967295u },
        { R"("SIZE": 1e3, "CRC32C": "17")", true, 1000, 17u },
        { R"("SIZE": 0)", true, 0, 0u },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.numbers);
        const LogCapture log;
        const auto list = manager->parseFileList (7, juce::String (R"({"files": [{"NAME": "$pelorin$/good", "SIZE": 3, "CRC32C": 9}, {"NAME": "$pelorin$/odd", )") + c.numbers + "}], \"total_length\": 3}");
        ASSERT_NE (list, nullptr);

        ASSERT_EQ (list->files.size(), c.kept ? 2u : 1u);
        EXPECT_EQ (list->files[0].name, "$pelorin$/good");
        EXPECT_EQ (list->files[0].size, 3);
        EXPECT_EQ (list->totalLength, 3);
        EXPECT_EQ (log.count ("Refused file-list entry \"$pelorin$/odd\"", Quelm::LogLevel::error), c.kept ? 0 : 1);

        if (c.kept)
        {
            EXPECT_EQ (list->files[1].size, c.size);
            EXPECT_EQ (list->files[1].crc, c.crc);
        }
    }

    for (const auto* total : { "1e300", "-1", "\"many\"", "1125899906842625", "123456789012345678901234" })
    {
        SCOPED_TRACE (total);
        const LogCapture log;
        const auto list = manager->parseFileList (7, juce::String (R"({"files": [{"NAME": "$pelorin$/a", "SIZE": 1}], "total_length": )") + total + "}");
        ASSERT_NE (list, nullptr);
        EXPECT_EQ (list->files.size(), 1u);
        EXPECT_EQ (list->totalLength, 0);
        EXPECT_EQ (log.count ("refused \"total_length\"", Quelm::LogLevel::error), 1);
    }
}

TEST_F (FileListParsing, TextThatJucesParserCannotTakeIsNoList)
{
    const auto before = manager->getFileList (manager->getProduct (7));
    const char bad[] = "{\"files\": [{\"NAME\": \"$pelorin$/\xF0\"}]}";

    const juce::String texts[] = {
        juce::String (juce::CharPointer_UTF8 (bad), juce::CharPointer_UTF8 (bad + sizeof (bad) - 1)),
        juce::String (std::string (100000, '[')),
        R"({"files": [{"NAME": "$pelorin$/a", "SIZE": - x}]})",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 40));
        EXPECT_EQ (manager->parseFileList (7, text), nullptr);
    }

    EXPECT_EQ (manager->getFileList (manager->getProduct (7)), before);

    // An address that decodes to no text is left out; the others stand.
    const LogCapture log;
    const auto list = manager->parseFileList (7, R"({"urls": {"1": "https://cdn.example/\u0000", "2": "https://cdn.example/b"},
        "files": [{"NAME": "$pelorin$/a", "SIZE": 1, "CRC32C": 1}, {"NAME": "$pelorin$/b", "SIZE": 1, "CRC32C": 2}], "total_length": 2})");
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->urls.count (1), 0u);
    EXPECT_EQ (list->getUrl (list->files[1]), "https://cdn.example/b");
    EXPECT_EQ (log.count ("refused an address that is not UTF-8 text", Quelm::LogLevel::error), 1);
}

// Product data that does not read as a list is none: the product keeps the
// list it had and is not checked with this run's data, cached or fetched.
TEST_F (FileListParsing, DataThatDoesNotReadLeavesTheProductUnchecked)
{
    struct UnreadableListRow
    {
        const char* what;
        std::string bytes;
        bool fetched;
        const char* line;
    };

    const std::string notUtf8 (R"({"files": [{"NAME": "$pelorin$/)"
                               "\xE2\x82"
                               R"(", "SIZE": 9}], "total_length": 9})");
    const auto cache = applicationDataFolder().getChildFile ("cache/products/7.json");
    ASSERT_TRUE (cache.getParentDirectory().createDirectory());

    for (const auto& row : { UnreadableListRow { "cached, not UTF-8", notUtf8, false, "Refused the cached file list" },
             UnreadableListRow { "fetched, not UTF-8", notUtf8, true, "Refused the fetched file list of 7: it is not UTF-8" },
             UnreadableListRow { "fetched, braced but no JSON", "{ not json }", true, "Refused the fetched file list of 7: it does not read" },
             UnreadableListRow { "fetched, a list", "[{}]", true, "Refused the fetched file list of 7: it does not read" } })
    {
        SCOPED_TRACE (row.what);
        ASSERT_TRUE (cache.replaceWithData (row.bytes.data(), row.bytes.size()));
        manager->productDataArrived (7);
        ASSERT_NE (manager->getRunCheck (7), ProductManager::RunCheck::dataFailed);

        const LogCapture log;
        manager->updateFileList (manager->getProduct (7),
            row.fetched ? std::make_shared<const std::vector<char>> (row.bytes.begin(), row.bytes.end()) : nullptr);

        EXPECT_TRUE (pumpUntil ([&]
            {
                return manager->getRunCheck (7) == ProductManager::RunCheck::dataFailed;
            }));
        EXPECT_TRUE (log.contains (row.line));
        manager->stopAll();
        EXPECT_TRUE (manager->getFileList (manager->getProduct (7))->files.empty());
        EXPECT_FALSE (listener.updated.contains (7));
    }
}

TEST_F (FileListParsing, AnOldListLivesOnWhileSomeoneHoldsIt)
{
    const auto first = manager->parseFileList (7, R"({"files": [{"NAME": "$pelorin$/a", "SIZE": 1}], "total_length": 1})");
    const auto held = manager->getFileList (manager->getProduct (7));
    const auto second = manager->parseFileList (7, R"({"files": [], "total_length": 0})");

    EXPECT_EQ (held, first);
    EXPECT_EQ (held->files.front().name, "$pelorin$/a");
    EXPECT_EQ (manager->getFileList (manager->getProduct (7)), second);
}

TEST_F (FileListParsing, RefreshesFromTheCacheUnlessADownloadOwnsTheList)
{
    const auto cache = applicationDataFolder().getChildFile ("cache/products/7.json");
    cache.create();
    cache.replaceWithText (R"({"last_modification": "x", "files": [{"NAME": "$pelorin$/cached.plrs", "SIZE": 9}], "total_length": 9})");

    ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (7), false);
    manager->updateFileList (manager->getProduct (7));
    juce::Thread::sleep (50);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (manager->getFileList (manager->getProduct (7))->files.empty());

    // A queued verification does not own the list.
    manager->stopAll();
    ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (7), true);
    manager->updateFileList (manager->getProduct (7));

    ASSERT_TRUE (pumpUntil ([&]
        {
            return listener.updated.contains (7);
        }));
    const auto list = manager->getFileList (manager->getProduct (7));
    ASSERT_EQ (list->files.size(), 1u);
    EXPECT_EQ (list->files.front().name, "$pelorin$/cached.plrs");
    EXPECT_EQ (list->totalLength, 9);
    manager->stopAll();
}

TEST_F (FileListParsing, SizeOnDiskSumsWhatTheLastCheckFound)
{
    const auto list = manager->parseFileList (7, R"({"files": [{"NAME": "$pelorin$/a", "SIZE": 10}, {"NAME": "$pelorin$/b", "SIZE": 20}]})");
    list->files[0].bytesPresent = 10;
    list->files[1].bytesPresent = 5;

    EXPECT_EQ (manager->getSizeOnDisk (7), 15);
    EXPECT_EQ (manager->getSizeOnDisk (99), 0);
}

TEST (FileListNames, InstallerPackagesStartWithTmpAndEndWithPkg)
{
    EXPECT_TRUE (isInstallerPackage ("$tmp$/Pelorin.pkg"));
    EXPECT_TRUE (isInstallerPackage ("$tmp$/Pelorin.PKG"));
    EXPECT_FALSE (isInstallerPackage ("$TMP$/Pelorin.pkg"));
    EXPECT_FALSE (isInstallerPackage ("$app$/Pelorin.pkg"));
    EXPECT_FALSE (isInstallerPackage ("$tmp$/Pelorin.pkg.zip"));
}
