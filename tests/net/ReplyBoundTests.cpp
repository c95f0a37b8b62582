/*
 * Drives five kinds of transfer against a local test server that answers with highly packed zeros,
 * and checks what the program keeps, logs and allocates. The fixture signs in with an ordinary
 * reply first, so the later fetches start from a signed-in state. A table then pairs each transfer
 * with an encoding, an unpacked size and a bound, and one loop runs the rows in turn on that same
 * fixture. Memory is judged from the kernel's own figures for this process.
 */
#include <gtest/gtest.h>

#include "net/AutoUpdater.h"
#include "net/CurlRequests.h"
#include "net/Metadata.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "support/AppGlobals.h"
#include "tests/net/CurlTestSupport.h"
#include "tests/servers/TestServers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackedReplies.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>

// Every reply is bounded while it arrives, counted unpacked: a packed reply
// that would unpack far past its bound (a "bomb") ends its transfer near the
// bound, nothing of it is kept, and the log says it was larger than that.

using namespace testing_support;

namespace
{
//==============================================================================
// The process's own resident memory: the peak since the last reset.

juce::int64 rbStatusBytes (const juce::String& key)
{
    // The colon in the match keeps a key from matching a longer name. The kernel reports these
    // sizes in kB, and the number parse stops at the unit: "VmHWM:  2048 kB" gives 2048 * 1024 =
    // 2097152 bytes.
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (key + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

    return 0;
}

/** Peak resident bytes while the function ran, above what was resident before. */
juce::int64 rbPeakGrowthDuring (const std::function<void()>& function)
{
    // If the file cannot be opened, the peak stays as it was, so the result may include an
    // earlier, higher peak and can only come out too large.
    if (const auto fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC); fd >= 0)
    {
        EXPECT_EQ (::write (fd, "5", 1), 1); // resets the peak
        ::close (fd);
    }

    // Read after the reset and before the call, so memory already resident is not charged to the
    // function.
    const auto before = rbStatusBytes ("VmRSS");
    function();
    return rbStatusBytes ("VmHWM") - before;
}

//==============================================================================
struct RbCatalogue : Metadata::Catalogue
{
    // Product 7 is the only one known here; the product-data row's path and its request use the
    // same id.
    bool hasProduct (int id) const override { return id == 7; }
    ProductStamps getProductStamps (int) const override { return { "Seven", "2024-05-02 09:00:00", {} }; }
    juce::Array<int> getProductIds() const override { return { 7 }; }
    bool isFirstMainProduct (int id) const override { return id == 7; }
    void productInfoCurrent (int) override { ++current; }
    void productInfoFailed (int) override { ++failed; }
    // Together these count the tasks still open, so a return to zero tells a waiting test that the
    // request has finished either way.
    void beginPendingTask() override { ++pending; }
    void endPendingTask() override { --pending; }

    int current = 0, failed = 0, pending = 0;
};

/** A signed-in program: its picture and product-data fetcher and the transfers beside it. */
class ReplyBoundTest : public ::testing::Test
{
public: // the cases' fetches use it
    ReplyBoundTest()
    {
        // The account has to be on the server before signInNow() runs, since that uses these same
        // credentials.
        server.setCatalogue (juce::JSON::parse (R"({"users": [{"username": "ana@example.com", "password": "pw"}]})"));
        applicationDataFolder().createDirectory();
        EXPECT_TRUE (signInNow().ok);
        metadata = std::make_unique<Metadata> (catalogue, signIn);
        server.reset();
    }

    // Drops the fetcher while the catalogue and the sign-in it was given still exist.
    ~ReplyBoundTest() override { metadata.reset(); }

    // Makes the callback-style sign-in synchronous: the callback fills the optional and the
    // message loop is pumped until it has a value. After 30 seconds without one, the expectation
    // fails and a default result is returned.
    Quelm::DownloadManager::DownloadResult signInNow()
    {
        std::optional<Quelm::DownloadManager::DownloadResult> result;
        signIn.loginWithCredentials ("ana@example.com", "pw", "os=mac", [&] (Quelm::DownloadManager::DownloadResult r)
            {
                result = std::move (r);
            });
        EXPECT_TRUE (pumpUntil ([&]
            {
                return result.has_value();
            },
            30000));
        return result.value_or (Quelm::DownloadManager::DownloadResult());
    }

    // Counts folders as well as files, directly inside the given folder, so a leftover under any
    // name shows up.
    static int entriesIn (const juce::String& cachePart)
    {
        return applicationDataFolder().getChildFile (cachePart).getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
    }

    ScopedTestRoot root;
    TempFolder served;
    // Members are built in this order: the server needs the served folder, and the settings and
    // the sign-in below need the server.
    ContentServer server { {}, served.get() };
    ScopedServerSettings serverSettings { &server };
    Quelm::ServerLogin signIn { applicationDataFolder().getFullPathName(), "ardeno", server.url() };
    RbCatalogue catalogue;
    std::unique_ptr<Metadata> metadata;
};

constexpr juce::int64 rbMiB = 1024 * 1024;

struct RbCase
{
    const char* transfer;
    const char* encoding;
    juce::int64 unpackedSize; // of the whole reply
    // Must equal the limit the program applies to this transfer, because the log text is compared
    // with it.
    juce::int64 bound;
    const char* path; // that the server answers with the packed reply
    /** Fetches as the program does; true when nothing of the reply was kept. */
    std::function<bool (ReplyBoundTest&, const juce::String& path)> fetch;
};
} // namespace

TEST_F (ReplyBoundTest, APackedReplyPastItsBoundEndsWhileItArrivesAndNothingIsKept)
{
    const auto picture = [] (ReplyBoundTest& t, const juce::String& path)
    {
        // The picture is announced only when it arrived; a failure is only logged.
        LogCapture log;
        bool arrived = false;
        t.metadata->getIconFile (path, [&arrived]
            {
                arrived = true;
            });
        // Either outcome ends the wait, so an expected failure does not use up the 30 seconds.
        EXPECT_TRUE (pumpUntil ([&]
            {
                return arrived || log.contains ("Failed to download");
            },
            30000));
        return ! arrived && entriesIn ("cache/images") == 0;
    };

    const auto productData = [] (ReplyBoundTest& t, const juce::String&)
    {
        t.metadata->clearRequested();
        t.metadata->requestProductInfo (7);
        EXPECT_TRUE (pumpUntil ([&]
            {
                return t.catalogue.pending == 0;
            },
            30000));
        // The counters are never set back, so these exact values hold for a single product-data
        // row; a second one would find failed at 2.
        return t.catalogue.failed == 1 && t.catalogue.current == 0
               && ! applicationDataFolder().getChildFile ("cache/products/7.json").exists();
    };

    const auto theSignIn = [] (ReplyBoundTest& t, const juce::String&)
    {
        // The same credentials worked in the constructor, so the packed reply is what makes this
        // attempt fail.
        const auto result = t.signInNow();
        EXPECT_TRUE (result.error.contains ("larger than")) << result.error;
        return ! result.ok && result.data.isEmpty();
    };

    const auto updateCheck = [] (ReplyBoundTest&, const juce::String&)
    {
        AutoUpdater updater;
        // False alone does not say why the check failed; the log expectation in the loop ties it
        // to the size.
        return ! updater.checkForUpdates();
    };

    const auto replyReadWhole = [] (ReplyBoundTest& t, const juce::String& path)
    {
        return Quelm::readEntireTextStream (juce::URL (t.server.urlFor (path)), false).isEmpty();
    };

    // Sizes are far above the bounds so that stopping early is plain to see: 512 MiB against 4 MiB
    // is 128 times the bound, and peak growth must stay under 256 MiB.
    const RbCase cases[] = {
        { "a picture, as in the report", "zstd", 512 * rbMiB, 4 * rbMiB, "/files/img/bomb_1714640400.svg", picture },
        { "a picture", "gzip", 512 * rbMiB, 4 * rbMiB, "/files/img/bomb_1714640400.svg", picture },
        { "a picture", "br", 256 * rbMiB, 4 * rbMiB, "/files/img/bomb_1714640400.svg", picture },
        { "product data", "zstd", 1024 * rbMiB, Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::fileList), "/products/list/mac/7.json", productData },
        { "the sign-in", "zstd", 1024 * rbMiB, Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::signIn), "/login/", theSignIn },
        { "the update check", "gzip", 1024 * rbMiB, Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::updateCheck), "/update/", updateCheck },
        { "a reply read whole (file lists, the crash report's answer)", "zstd", 1024 * rbMiB, Quelm::maxReplySize,
            "/products/urls/", replyReadWhole },
    };

    for (const auto& c : cases)
    {
        // Three rows share the name "a picture", so the encoding is needed to tell which one
        // failed.
        SCOPED_TRACE (juce::String (c.transfer) + ", " + c.encoding);
        server.reset();
        // The packed body is built before measuring starts, so making it does not count as growth.
        servePacked (server, c.path, packedZeros (c.encoding, c.unpackedSize), c.encoding);

        // A new capture for each row, so that a message logged for one transfer is not taken as
        // proof for the next.
        LogCapture log;
        bool nothingKept = false;
        const auto growth = rbPeakGrowthDuring ([&]
            {
                nothingKept = c.fetch (*this, c.path);
            });

        EXPECT_TRUE (nothingKept);
        EXPECT_TRUE (log.contains ("larger than " + juce::File::descriptionOfSizeInBytes (c.bound)))
            << log.lines().joinIntoString ("\n");

        // Ended near the bound: the whole reply would have taken many times it.
        EXPECT_LT (growth, c.unpackedSize / 2) << "peak growth " << growth;
    }
}
