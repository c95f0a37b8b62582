#include "tests/products/CatalogueRoad.h"
#include "tests/support/PackedReplies.h"

#include "net/AutoUpdater.h"
#include "net/CurlRequests.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

// A reply within its bound in bytes may still be millions of tiny values:
// parsed, each would cost some eighty bytes and a few microseconds. Such a
// reply is refused before anything of it is parsed.

using namespace testing_support;
using product_tests::CatalogueRoad;
using product_tests::LogWatch;

namespace
{
constexpr juce::int64 rvMiB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool rvSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool rvSanitized = true;
#else
constexpr bool rvSanitized = false;
#endif
#else
constexpr bool rvSanitized = false;
#endif

/** {"v":[{},{},…]} of just under maxBytes, gzip-packed as a server would send it. */
juce::MemoryBlock rvPackedTinyValues (size_t maxBytes)
{
    // One object, as every one of these replies is, so that nothing but
    // the number of its values refuses it.
    std::string text ("{\"v\":[");
    text.reserve (maxBytes);

    while (text.size() + 5 < maxBytes)
        text += "{},";

    text += "{}]}";

    juce::MemoryOutputStream packed;
    {
        juce::GZIPCompressorOutputStream gzip (packed, 9, 15 + 16); // with the gzip header
        gzip.write (text.data(), text.size());
    }
    return packed.getMemoryBlock();
}

juce::int64 rvPeakResidentBytes()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

    return 0;
}

double rvProcessorSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t)
    {
        return (double) t.tv_sec + (double) t.tv_usec / 1e6;
    };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** Peak resident growth and processor time of this process while the function ran. */
std::pair<juce::int64, double> rvCostOf (const std::function<void()>& function)
{
    if (const auto fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC); fd >= 0)
    {
        EXPECT_EQ (::write (fd, "5", 1), 1); // resets the peak
        ::close (fd);
    }

    const auto residentBefore = rvPeakResidentBytes();
    const auto processorBefore = rvProcessorSeconds();
    function();
    return { rvPeakResidentBytes() - residentBefore, rvProcessorSeconds() - processorBefore };
}

juce::var rvCatalogue()
{
    return juce::JSON::parse (R"({
        "owned": {
            "families": [ "PELORIN" ],
            "familyNames": { "PELORIN": "Pelorin" },
            "categories": { "PELORIN": [ "exp" ] },
            "data": { "PELORIN": { "exp": [ { "PRODUCT_ID": 1101, "FAMILY": "PELORIN", "CATEGORY": "exp",
                                              "DISPLAY_NAME": "Factory", "LAST_MODIFICATION": "2024-05-02 09:00:00" } ] } }
        },
        "fileLists": { "1101": { "files": [] } },
        "update": {}
    })");
}
} // namespace

class ReplyValueBound : public CatalogueRoad
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (library.createDirectory());
        writeFamilySetting ("Pelorin", "/library_folder", library.getFullPathName());
        Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Pelorin"));
        familySettings.set ("/deep_verified", true);
        ASSERT_TRUE (familySettings.save());

        startServer (rvCatalogue());
        makeManager();
    }

    const juce::File library = root.get().getChildFile ("Library Folder");
};

TEST_F (ReplyValueBound, AReplyOfMillionsOfTinyValuesIsRefusedBeforeItIsParsed)
{
    struct Case
    {
        const char* reply;
        const char* path; // that answers with it
        Quelm::UntrustedText::JsonBounds bound;
        const char* refusal; // the log line's start
        std::function<void (LogWatch&)> ask;
    };

    const auto waitForLine = [] (LogWatch& log, const juce::String& line)
    {
        EXPECT_TRUE (pumpUntil ([&]
            {
                return log.contains (line);
            },
            60000));
    };

    const Case cases[] = {
        { "the sign-in", "/login/", Quelm::ReplyBounds::signIn, "Refused the sign-in reply: ",
            [this] (LogWatch&)
            {
                bool answered = false;
                signIn->loginWithCredentials (userName, password, {}, [&answered] (Quelm::DownloadManager::DownloadResult)
                    {
                        answered = true;
                    });
                EXPECT_TRUE (pumpUntil ([&]
                    {
                        return answered;
                    },
                    60000));
                EXPECT_TRUE (signIn->getLastError().isNotEmpty());
            } },
        { "the update check", "/update/", Quelm::ReplyBounds::updateCheck, "Refused the update reply: ",
            [] (LogWatch&)
            {
                AutoUpdater updater;
                EXPECT_FALSE (updater.checkForUpdates());
            } },
        { "the product list", "/products/owned/", Quelm::ReplyBounds::productList,
            "The owned-product list could not be read: ",
            [this] (LogWatch&)
            {
                loadProducts();
                EXPECT_TRUE (manager->getProductIds().isEmpty());
            } },
        { "a file list", "/products/urls/", Quelm::ReplyBounds::fileList, "Refused the file list of 1101: ",
            [this, waitForLine] (LogWatch& log)
            {
                // Only the download's fetch is packed: the product list arrives as it is.
                loadProducts();
                manager->getProduct (1101).state = ProductState::notInstalled;
                manager->download (1101, false);
                waitForLine (log, "Refused the file list of 1101: ");
                EXPECT_TRUE (pumpUntil ([this]
                    {
                        return recorder.actions.contains ("flash:failed:1101");
                    },
                    60000));
            } },
        { "product data", "/products/list/mac/1101.json", Quelm::ReplyBounds::fileList, "Refused the product data of Factory: ",
            [this, waitForLine] (LogWatch& log)
            {
                attachMetadata();
                loadProducts();
                waitForLine (log, "Refused the product data of Factory: ");
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reply);
        server->reset();
        servePacked (*server, c.path, rvPackedTinyValues (c.bound.maxBytes - 64), "gzip");

        LogWatch log;
        const auto [growth, seconds] = rvCostOf ([&]
            {
                c.ask (log);
            });

        const auto refusal = juce::String (c.refusal) + "the JSON text holds more than "
                             + juce::String ((juce::int64) c.bound.maxValues) + " values";
        EXPECT_TRUE (log.contains (refusal)) << log.lines().joinIntoString ("\n");

        // Parsed, the reply would take some 27 times its bound in memory and
        // seconds of processor time; refused, it costs a few copies of itself
        // and one pass. A sanitizer keeps freed blocks and shadows each byte,
        // and runs several times slower: its builds get the wider allowance.
        const auto bound = (juce::int64) c.bound.maxBytes;
        EXPECT_LT (growth, rvSanitized ? 32 * bound + 64 * rvMiB : 4 * bound + 8 * rvMiB) << "peak growth " << growth;
        EXPECT_LT (seconds, rvSanitized ? 2.0 + 1.0 * (double) bound / (double) rvMiB : 0.5 + 0.1 * (double) bound / (double) rvMiB)
            << "processor seconds " << seconds;
    }
}
