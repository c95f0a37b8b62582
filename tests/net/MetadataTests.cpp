#include <gtest/gtest.h>

#include "net/CurlRequests.h"
#include "net/Metadata.h"
#include "net/ServerLogin.h"
#include "platform/UsersFolder.h"
#include "support/AppGlobals.h"
#include "tests/servers/TestServers.h"
#include "tests/support/LogCapture.h"

#include <map>
#include <optional>
#include <set>

using namespace testing_support;

namespace
{
constexpr const char* stamp = "2024-05-02 09:00:00";

/** A catalogue that records what the fetcher asks of it. */
struct RecordingCatalogue : Metadata::Catalogue
{
    void add (int id, const juce::String& name, const juce::String& lastModification, const juce::String& verifiedAgainst = {})
    {
        products[id] = { name, lastModification, verifiedAgainst };
        ids.add (id);
    }

    bool hasProduct (int id) const override { return products.count (id) != 0; }

    ProductStamps getProductStamps (int id) const override
    {
        const auto found = products.find (id);
        return found != products.end() ? found->second : ProductStamps();
    }

    juce::Array<int> getProductIds() const override { return ids; }
    bool isFirstMainProduct (int id) const override { return hasProduct (id) && laterMain.count (id) == 0; }
    void productInfoCurrent (int id) override { current.add (id); }
    void productInfoFailed (int id) override { failed.add (id); }
    void beginPendingTask() override { ++pending; }
    void endPendingTask() override { --pending; }

    std::map<int, ProductStamps> products;
    juce::Array<int> ids;
    std::set<int> laterMain;
    juce::Array<int> current;
    juce::Array<int> failed;
    int pending = 0;
};

juce::var productInfo (const juce::String& lastModification)
{
    return juce::JSON::parse (R"({"last_modification": ")" + lastModification
                              + R"(", "files": [{"NAME": "$pelorin$/a.fxp", "SIZE": 3, "CRC32C": 1}], "total_length": 3})");
}

class MetadataTest : public ::testing::Test
{
protected:
    MetadataTest()
    {
        pictures.get().getChildFile ("img/1001_1714640400.svg").create();
        pictures.get().getChildFile ("img/1001_1714640400.svg").replaceWithText ("<svg>1001</svg>");
        pictures.get().getChildFile ("img/x_1001-shot_1714640400.png").replaceWithText ("png bytes");

        auto* info = new juce::DynamicObject();
        for (auto id : { 7, 10, 11, 13 })
            info->setProperty (juce::String (id), productInfo (stamp));

        auto data = juce::JSON::parse (R"({"users": [{"username": "ana@example.com", "password": "pw"}]})");
        data.getDynamicObject()->setProperty ("productInfo", juce::var (info));
        server.setCatalogue (data);

        applicationDataFolder().createDirectory();

        std::optional<bool> signedIn;
        signIn.loginWithCredentials ("ana@example.com", "pw", "os=mac", [&] (Quelm::DownloadManager::DownloadResult r)
            {
                signedIn = r.ok;
            });
        EXPECT_TRUE (pumpUntil ([&]
            {
                return signedIn.has_value();
            },
            30000));
        server.reset();
    }

    juce::Array<juce::var> requestsTo (const juce::String& pathStart) const
    {
        juce::Array<juce::var> found;
        for (auto& request : server.requests())
            if (request["path"].toString().startsWith (pathStart))
                found.add (request);
        return found;
    }

    /** Runs the loop until every product request has ended, and a little
        longer, so that a request that should not exist has had its chance. */
    void settle()
    {
        EXPECT_TRUE (pumpUntil ([&]
            {
                return catalogue.pending == 0;
            },
            30000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    ScopedTestRoot root;
    TempFolder pictures;
    ContentServer server { {}, pictures.get() };
    ScopedServerSettings serverSettings { &server };
    Quelm::ServerLogin signIn { applicationDataFolder().getFullPathName(), "ardeno", server.url() };
    RecordingCatalogue catalogue;
    std::unique_ptr<Metadata> metadata = std::make_unique<Metadata> (catalogue, signIn);
};
} // namespace

//==============================================================================
TEST (MetadataNames, PictureNamesFollowTheServersPattern)
{
    struct Case
    {
        const char* url;
        const char* name;
        juce::int64 stamp;
    };

    const Case cases[] = {
        { "https://h/img/1001_1714640400.svg", "1001.svg", 1714640400 },
        { "/img/1001-header_1714640400.SVG", "1001-header.SVG", 1714640400 },
        { "https://h/img/x_1001-shot_1714640400.png", "1001-shot.png", 1714640400 },
        { "https://h/img/1001_99999999999.svg", "1001.svg", 99999999999 },
        { "https://h/img/1001_later.svg", "1001.svg", 0 },
        // Names that are no plain file name are refused.
        { "https://h/img/plain.png", "", 0 },
        { "https://h/img/a\x01z_5.svg", "", 5 },
        { "https://h/img/..\\..\\etc_5.svg", "", 5 },
        { "https://h/img/a\x7fz_5.svg", "", 5 },
    };

    for (const auto& c : cases)
    {
        const auto picture = Metadata::getPictureName (c.url);
        EXPECT_EQ (picture.name, juce::String (c.name)) << c.url;
        EXPECT_EQ (picture.stamp, c.stamp) << c.url;
    }
}

TEST (MetadataNames, TheStampScanStaysInsideTheFile)
{
    const ScopedTestRoot root;
    const auto file = root.get().getChildFile ("p.json");

    struct Case
    {
        const char* content;
        const char* stamp;
    };

    const Case cases[] = {
        { R"({"last_modification": "2024-05-02 09:00:00", "files": []})", "2024-05-02 09:00:00" },
        { R"({"files": [], "last_modification":"x"})", "x" },
        { R"({"a":1,"b":2,"last_modification")", "" },
        { R"({"a":1,"b":2,"last_modification": ")", "" },
        { R"({"a":1,"b":2,"last_modification": "no end)", "" },
        { R"({"a":1,"b":2,"files": []})", "" },
        { R"({"a":"last_modif"})", "" }, // 16 bytes
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (c.content));
        EXPECT_EQ (Metadata::findStamp (file.loadFileAsString().toStdString()), juce::String (c.stamp)) << c.content;
    }

    EXPECT_EQ (Metadata::findStamp (root.get().getChildFile ("missing.json").loadFileAsString().toStdString()), "");
}

TEST (MetadataNames, ACachedStampThatIsNoTextIsNotUsedWithALine)
{
    const ScopedTestRoot root;
    const auto jsonWithStamp = [] (const std::string& stampBytes)
    {
        return R"({"last_modification": ")" + stampBytes + R"(", "files": []})";
    };

    // Overlong forms, a surrogate, a lead byte cut short by the closing quote.
    for (const std::string bad : { "2024\xF0\x8C\x8B\x93\xDD\x96\xDD\x84", "\xC0\xAF", "\xED\xA0\x80", "2024\xF0" })
    {
        bool notText = false;
        EXPECT_TRUE (Metadata::findStamp (jsonWithStamp (bad), &notText).isEmpty());
        EXPECT_TRUE (notText);
    }

    bool notText = true;
    EXPECT_EQ (Metadata::findStamp (jsonWithStamp ("2024 \xF0\x9F\x8E\xB9"), &notText), juce::String::fromUTF8 ("2024 \xF0\x9F\x8E\xB9"));
    EXPECT_FALSE (notText);

    const Quelm::ProductDataCache cache (platform::UsersFolder::openPrivate (applicationDataFolder(), 0700));
    const auto bytes = jsonWithStamp ("2024-05-02 \xF0\x8C\x8B\x93");
    juce::String why;
    bool refused = false;
    ASSERT_TRUE (cache.write (Quelm::ProductDataCache::Part::products, Metadata::getProductInfoName (7), bytes.data(), bytes.size(),
        why, refused));

    const LogCapture log;
    EXPECT_TRUE (Metadata::readCachedStamp (cache, 7, why).isEmpty());
    EXPECT_TRUE (why.isEmpty()) << why;
    EXPECT_EQ (log.count ("Not using the stamp of the cached product data \"" + cache.pathOf (Quelm::ProductDataCache::Part::products, "7.json")
                              + "\": it is not UTF-8 text",
                   Quelm::LogLevel::warning),
        1);
}

//==============================================================================
TEST_F (MetadataTest, APictureIsFetchedOnceItsStampIsLaterThanTheCachedFile)
{
    int completions = 0;
    const auto count = [&completions]
    {
        ++completions;
    };

    metadata->getIconFile ({}, count);
    metadata->getIconFile ("/files/img/1001_1714640400.svg", count);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return completions == 1;
        }));

    const auto cached = applicationDataFolder().getChildFile ("cache/images/1001.svg");
    EXPECT_EQ (cached.loadFileAsString(), "<svg>1001</svg>");
    const auto fetched = requestsTo ("/files/");
    ASSERT_EQ (fetched.size(), 1);
    EXPECT_EQ (fetched[0]["headers"]["user-agent"].toString(), "ardeno/3.1.11");
    EXPECT_FALSE (fetched[0]["cookies"].hasProperty ("ardeno_session")); // pictures go without the session

    // Not later than the file: nothing is asked, nobody is told.
    metadata->getIconFile (server.url() + "/files/img/1001_1714640400.svg", count);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (requestsTo ("/files/").size(), 1);
    EXPECT_EQ (completions, 1);

    // A full address with a later stamp is used as it is.
    ASSERT_TRUE (cached.setLastModificationTime (juce::Time (1714640399000)));
    metadata->getIconFile (server.url() + "/files/img/x_1001-shot_1714640400.png", count);
    metadata->getIconFile (server.url() + "/files/img/1001_1714640400.svg", count);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return completions == 3;
        }));
    EXPECT_EQ (applicationDataFolder().getChildFile ("cache/images/1001-shot.png").loadFileAsString(), "png bytes");
    EXPECT_EQ (applicationDataFolder().getChildFile ("cache/images").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
        2); // no temporary file left beside them
}

TEST_F (MetadataTest, AMissingPictureIsFetchedEvenWhenItsAddressHasNoStamp)
{
    ASSERT_TRUE (pictures.get().getChildFile ("img/logo_plain.svg").replaceWithText ("<svg>plain</svg>"));
    int completions = 0;
    const auto count = [&completions]
    {
        ++completions;
    };

    metadata->getIconFile ("/files/img/logo_plain.svg", count);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return completions == 1;
        }));
    EXPECT_EQ (applicationDataFolder().getChildFile ("cache/images/logo.svg").loadFileAsString(), "<svg>plain</svg>");

    // Once cached it stays: such an address never names a later version.
    metadata->getIconFile ("/files/img/logo_plain.svg", count);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (requestsTo ("/files/").size(), 1);
    EXPECT_EQ (completions, 1);
}

TEST_F (MetadataTest, ARefusedPictureIsLoggedWithoutTheSecretInItsAddress)
{
    LogCapture log;
    metadata->getIconFile ("https://user:pa55@cdn.quelm.test/img/..?Signature=s3cr3t#part", [] {});

    EXPECT_EQ (log.count ("Refused picture \"https://cdn.quelm.test/img/..\"", Quelm::LogLevel::error), 1)
        << log.lines().joinIntoString ("\n");
    for (auto& line : log.lines())
        EXPECT_FALSE (line.contains ("s3cr3t") || line.contains ("pa55")) << line;
}

TEST_F (MetadataTest, OnlyAPictureThatArrivedIsAnnouncedAndBadNamesAreRefused)
{
    LogCapture log;
    int completions = 0;
    const auto count = [&completions]
    {
        ++completions;
    };

    metadata->getIconFile ("/files/img/missing_1714640400.svg", count);
    metadata->getIconFile ("/files/img/a\x01z_1714640400.svg", count);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return log.contains ("Failed to download: ");
        }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (completions, 0);
    for (auto& request : requestsTo ("/files/"))
        EXPECT_EQ (request["path"].toString(), "/files/img/missing_1714640400.svg");
    EXPECT_EQ (log.count ("Refused picture", Quelm::LogLevel::error), 1);

    // Arrived but not written (the folder is a file): the caller is told all the same.
    ASSERT_TRUE (applicationDataFolder().getChildFile ("cache").createDirectory());
    ASSERT_TRUE (applicationDataFolder().getChildFile ("cache/images").replaceWithText ("in the way"));
    metadata->getIconFile ("/files/img/1001_1714640400.svg", count);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return completions == 1;
        }));
    EXPECT_TRUE (log.contains ("Write failed: " + applicationDataFolder().getChildFile ("cache/images/1001.svg").getFullPathName()));
}

TEST_F (MetadataTest, ProductDataIsFetchedWhenStaleAndCheckedAtOnceWhenCurrent)
{
    catalogue.add (7, "Seven", stamp);
    catalogue.add (8, "Eight", stamp);
    catalogue.add (9, "Nine", stamp); // a later "main" product of its family
    catalogue.add (10, "Ten", stamp);
    catalogue.laterMain.insert (9);

    const auto cacheOf = [] (int id)
    {
        return applicationDataFolder().getChildFile ("cache/products/" + juce::String (id) + ".json");
    };

    ASSERT_TRUE (cacheOf (8).getParentDirectory().createDirectory());
    ASSERT_TRUE (cacheOf (8).replaceWithText (juce::JSON::toString (productInfo (stamp))));
    ASSERT_TRUE (cacheOf (10).replaceWithText (R"({"a":"last_modif"})"));

    metadata->requestAllProductInfo();
    metadata->requestProductInfo (12); // not in the catalogue
    EXPECT_EQ (catalogue.current, juce::Array<int> ({ 8 }));
    EXPECT_EQ (catalogue.pending, 2);

    settle();
    ASSERT_EQ (catalogue.current.size(), 3);
    EXPECT_EQ (std::set<int> (catalogue.current.begin(), catalogue.current.end()), (std::set<int> { 7, 8, 10 }));
    std::set<juce::String> fetched;
    for (auto& request : requestsTo ("/products/"))
    {
        fetched.insert (request["path"].toString());
        EXPECT_TRUE (request["cookies"].hasProperty ("ardeno_session"));
    }
    EXPECT_EQ (fetched, (std::set<juce::String> { "/products/list/mac/7.json", "/products/list/mac/10.json" }));
    EXPECT_EQ (Metadata::findStamp (cacheOf (7).loadFileAsString().toStdString()), stamp);
    EXPECT_EQ (Metadata::findStamp (cacheOf (10).loadFileAsString().toStdString()), stamp);
    EXPECT_FALSE (cacheOf (9).exists());

    // Once per product until the data is loaded anew; then from the cache.
    server.reset();
    catalogue.current.clear();
    metadata->requestProductInfo (7);
    EXPECT_TRUE (catalogue.current.isEmpty());
    metadata->clearRequested();
    metadata->requestAllProductInfo();
    EXPECT_EQ (catalogue.current, juce::Array<int> ({ 7, 8, 10 }));
    EXPECT_EQ (catalogue.pending, 0);
}

TEST_F (MetadataTest, EveryProductRequestEndsItsPendingTask)
{
    catalogue.add (7, "Seven", stamp);
    catalogue.add (10, "Ten", stamp);
    catalogue.add (11, "Eleven", stamp);
    catalogue.add (12, "Twelve", stamp); // the server has nothing for it

    LogCapture log;
    server.addFault ("/products/list/mac/11.json", juce::JSON::parse (R"({"status": 500})"));
    server.addFault ("/products/list/mac/10.json", juce::JSON::parse (R"({"delay": 1})"));
    metadata->requestAllProductInfo();
    EXPECT_EQ (catalogue.pending, 4);

    // A picture in the same turn: both threads make the empty cache's folders.
    int arrived = 0;
    metadata->getIconFile ("/files/img/1001_1714640400.svg", [&arrived]
        {
            ++arrived;
        });

    // Ten leaves the catalogue while its reply is on the way.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return requestsTo ("/products/list/mac/10.json").size() == 1;
        }));
    catalogue.products.erase (10);

    settle();
    EXPECT_EQ (catalogue.current, juce::Array<int> ({ 7 }));
    EXPECT_TRUE (pumpUntil ([&]
        {
            return arrived == 1;
        }));
    EXPECT_FALSE (log.contains ("Write failed"));
    EXPECT_EQ (log.count ("Failed to download json for: Eleven", Quelm::LogLevel::error), 1);
    EXPECT_EQ (log.count ("Failed to download json for: Twelve", Quelm::LogLevel::error), 1);
    EXPECT_EQ (log.count ("Failed to download json for: Ten", Quelm::LogLevel::error), 0);
    EXPECT_FALSE (applicationDataFolder().getChildFile ("cache/products/11.json").exists());

    // A fetcher that goes while a reply is on the way still ends its task.
    server.addFault ("/products/list/mac/7.json", juce::JSON::parse (R"({"delay": 5})"));
    metadata->clearRequested();
    applicationDataFolder().getChildFile ("cache/products/7.json").deleteFile();
    metadata->requestProductInfo (7);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return requestsTo ("/products/list/mac/7.json").size() == 2;
        }));
    metadata.reset();
    EXPECT_TRUE (pumpUntil ([&]
        {
            return catalogue.pending == 0;
        }));

    // So does one whose batch never reached a thread.
    metadata = std::make_unique<Metadata> (catalogue, signIn);
    metadata->requestProductInfo (7);
    EXPECT_EQ (catalogue.pending, 1);
    metadata.reset();
    EXPECT_EQ (catalogue.pending, 0);
}

// A missing file is the answer, asked once; a server error, a timed-out
// request or a busy server is asked again, after a pause or when the server
// says, and what comes then arrives.
TEST_F (MetadataTest, AMissingFileIsAskedForOnceAndAFailedServerAgainAfterAPause)
{
    catalogue.add (7, "Seven", stamp);
    catalogue.add (10, "Ten", stamp);
    catalogue.add (11, "Eleven", stamp);
    catalogue.add (13, "Thirteen", stamp);

    struct Case
    {
        const char* path;
        const char* faultJson;
        int requests;
        bool arrives;
        double pause; // at least, between the two requests
    };
    const Case cases[] = {
        { "/files/img/gone_1714640400.svg", R"({"status": 404})", 1, false, 0 },
        { "/products/list/mac/10.json", R"({"status": 404})", 1, false, 0 },
        { "/files/img/1001_1714640400.svg", R"({"status": 503, "times": 1})", 2, true, 0.4 },
        { "/products/list/mac/7.json", R"({"status": 503, "times": 1})", 2, true, 0.4 },
        { "/products/list/mac/11.json", R"({"status": 429, "times": 1, "headers": [["Retry-After", "2"]]})", 2, true, 1.9 },
        { "/products/list/mac/13.json", R"({"status": 408, "times": 1})", 2, true, 0.4 },
    };

    LogCapture log;
    int arrivedPictures = 0;

    for (const auto& c : cases)
        server.addFault (c.path, juce::JSON::parse (c.faultJson));

    metadata->getIconFile (cases[0].path, [&arrivedPictures]
        {
            ++arrivedPictures;
        });
    metadata->getIconFile (cases[2].path, [&arrivedPictures]
        {
            ++arrivedPictures;
        });
    metadata->requestAllProductInfo();

    settle();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return arrivedPictures == 1 && log.count ("Failed to download: HTTP Error 404", Quelm::LogLevel::error) == 1;
        }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto asked = requestsTo (c.path);
        ASSERT_EQ (asked.size(), c.requests);

        if (c.requests > 1)
        {
            EXPECT_GE ((double) asked[1]["time"] - (double) asked[0]["time"], c.pause);
        }
    }

    EXPECT_EQ (arrivedPictures, 1);
    auto current = catalogue.current;
    current.sort();
    EXPECT_EQ (current, juce::Array<int> ({ 7, 11, 13 }));

    for (auto id : { 7, 11, 13 })
        EXPECT_EQ (Metadata::findStamp (Metadata::getProductInfoFile (id).loadFileAsString().toStdString()), stamp) << id;
    EXPECT_EQ (log.count ("Failed to download json for: Ten", Quelm::LogLevel::error), 1);
}

// Only a body that is one JSON object, blanks and a byte-order mark around
// it, is product data; anything else is refused as an empty reply is, and
// the cache is left as it was.
TEST_F (MetadataTest, OnlyABodyThatIsOneObjectIsProductData)
{
    struct MetadataBodyRow
    {
        const char* what;
        std::string body;
        bool taken;
    };

    const std::string object = R"({"last_modification": "2024-05-02 09:00:00", "a": "}\"{", "b": [{}]})";
    const MetadataBodyRow rows[] = {
        { "an object", object, true },
        { "after a byte-order mark, between blanks", "\xEF\xBB\xBF \r\n" + object + "\n\t ", true },
        { "nothing but blanks", " \n\t ", false },
        { "words", "not json", false },
        { "a list", "[" + object + "]", false },
        { "cut short", object.substr (0, object.size() - 1), false },
        { "two objects", object + object, false },
        { "an object and more", object + " x", false },
        { "not UTF-8", "{\"last_modification\": \"2024-05-02 09:00:00\", \"a\": \"\xC0\xAF\"}", false },
    };

    // An object whose list would become more values than any list needs.
    std::string manyValues = R"({"last_modification": "2024-05-02 09:00:00", "urls": [)";
    for (size_t i = 0; i <= Quelm::ReplyBounds::fileList.maxValues; ++i)
        manyValues += i == 0 ? "0" : ",0";
    manyValues += "]}";

    std::vector<MetadataBodyRow> allRows (std::begin (rows), std::end (rows));
    allRows.push_back ({ "past its bound of values", manyValues, false });

    catalogue.add (7, "Seven", stamp);
    const auto cached = Metadata::getProductInfoFile (7);

    for (const auto& row : allRows)
    {
        SCOPED_TRACE (row.what);
        cached.deleteFile();
        catalogue.current.clear();
        catalogue.failed.clear();
        server.reset();

        auto fault = juce::JSON::parse (R"({"times": 1})");
        fault.getDynamicObject()->setProperty ("bodyBase64", juce::Base64::toBase64 (row.body.data(), row.body.size()));
        server.addFault ("/products/list/mac/7.json", fault);

        const LogCapture log;
        metadata->clearRequested();
        metadata->requestProductInfo (7);
        settle();

        EXPECT_EQ (catalogue.current.contains (7), row.taken);
        EXPECT_EQ (catalogue.failed.contains (7), ! row.taken);
        EXPECT_EQ (cached.exists(), row.taken);
        EXPECT_EQ (log.count ("Refused the product data of Seven: ", Quelm::LogLevel::error), row.taken ? 0 : 1);
    }
}
