#include "tests/products/ProductTestSupport.h"

#include "net/CurlRequests.h"
#include "platform/InstallerPackage.h"
#include "platform/JsonWithComments.h"
#include "platform/UntrustedText.h"

#include <ctime>
#include <functional>
#include <string>

// Every member name JUCE's parser reads becomes an identifier in one sorted
// pool for the whole process, and every object looks through its members
// before it adds one: a reply of many distinct names would cost the square of
// their number. Each kind of reply is read at a cost that its bytes set,
// whatever its names: judged beside the largest reply of tiny values that the
// same reader takes, in processor time of this thread.

namespace
{
using Bounds = Quelm::UntrustedText::JsonBounds;

double rnbThreadSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec / 1e9;
}

/** "n" and the number, zero-padded to the width that the widest reply needs. */
std::string rnbName (size_t i)
{
    auto digits = std::to_string (i);
    return "n" + std::string (digits.size() < 10 ? 10 - digits.size() : 0, '0') + digits;
}

/** The members of one object, named first to last or last to first. */
std::string rnbMembers (size_t count, bool descending)
{
    std::string text;

    for (size_t k = 0; k < count; ++k)
        text += (k > 0 ? ",\"" : "\"") + rnbName (descending ? count - 1 - k : k) + "\":0";

    return text;
}

/** Room for members of this many bytes each, as a reply just under its bounds holds. */
size_t rnbRoomFor (const Bounds& bounds, size_t memberBytes)
{
    return std::min ((bounds.maxValues - 8) / 2, (bounds.maxBytes - 256) / memberBytes);
}

/** One object of as many distinct names as the bounds leave room for. */
std::string rnbOneWideObject (const Bounds& bounds, bool descending)
{
    return "{" + rnbMembers (rnbRoomFor (bounds, 16), descending) + "}";
}

/** Objects of as many distinct names as one object may hold, to the bounds,
    in an object of one member: all the names a reply may use. */
std::string rnbWidestAllowed (const Bounds& bounds)
{
    const auto object = "{" + rnbMembers (bounds.maxNames - 1, true) + "}";
    const auto count = std::max ((size_t) 1, rnbRoomFor (bounds, 16) / bounds.maxNames);
    std::string text ("{\"v\":[");

    for (size_t i = 0; i < count; ++i)
        text += (i > 0 ? "," : "") + object;

    return text + "]}";
}

/** A file list whose addresses are all its values, last checksum first. */
std::string rnbAddresses (const Bounds& bounds)
{
    const auto count = std::min ((bounds.maxValues - 8) / 2, (bounds.maxBytes - 256) / 56);
    std::string text ("{\"urls\":{");

    for (size_t k = 0; k < count; ++k)
    {
        const auto crc = std::to_string (4000000000u - k);
        text += (k > 0 ? ",\"" : "\"") + crc + "\":\"https://cdn.example/files/" + crc + "\"";
    }

    return text + "},\"files\":[],\"total_length\":0}";
}

/** {"v":[{},{},…],"w":"…"}: as many values as the bounds allow, each
    costing JUCE an object, and one string that makes up the bytes. */
std::string rnbTinyValues (const Bounds& bounds, size_t bytes)
{
    const auto count = std::min (bounds.maxValues - 8, (bytes - 32) / 3);
    std::string text ("{\"v\":[");
    text.reserve (bytes);

    for (size_t i = 0; i < count; ++i)
        text += i > 0 ? ",{}" : "{}";

    text += "],\"w\":\"";
    text.append (bytes - std::min (bytes, text.size() + 2), 'x');
    return text + "\"}";
}

juce::String rnbText (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

void rnbWritePackage (const juce::File& file, const std::string& manifest)
{
    juce::ZipFile::Builder zip;
    zip.addEntry (new juce::MemoryInputStream (manifest.data(), manifest.size(), true), 0,
        platform::InstallerPackage::manifestName, juce::Time (2024, 0, 1, 0, 0));
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (zip.writeToStream (out, nullptr));
}
} // namespace

class ReplyNameBound : public product_tests::ManagerFixture
{
protected:
    std::unique_ptr<ProductManager> manager = makeManager();
};

TEST_F (ReplyNameBound, AReplyOfManyDistinctNamesCostsWhatItsBytesCost)
{
    // A reader given one reply's text: whether it parsed it (what it then
    // made of the content aside), to be timed without its preparation.
    using Read = std::function<bool()>;

    struct Kind
    {
        const char* what;
        Bounds bounds;
        std::function<Read (const std::string& reply)> prepare;
        bool readsAddresses = false; // a file list's "urls", read apart
    };

    const auto parsedBy = [] (Bounds bounds, bool withComments)
    {
        return [bounds, withComments] (const std::string& reply) -> Read
        {
            return [text = rnbText (reply), bounds, withComments]
            {
                juce::var value;
                return withComments ? platform::JsonWithComments::parse (text, value, bounds).wasOk()
                                    : Quelm::UntrustedText::parseJson (text, value, bounds).wasOk();
            };
        };
    };

    // Product data is checked whole as it arrives and read as a file list.
    const auto fileListReader = [this] (bool checkedWhole)
    {
        return [this, checkedWhole] (const std::string& reply) -> Read
        {
            return [this, checkedWhole, reply, text = rnbText (reply)]
            {
                if (checkedWhole && Quelm::UntrustedText::checkJson (reply, Quelm::ReplyBounds::fileListWithAddresses).failed())
                    return false;

                // A product this manager does not hold: nothing but the reading.
                return manager->parseFileList (424242, text) != nullptr;
            };
        };
    };

    int packages = 0;
    const Kind kinds[] = {
        { "the sign-in", Quelm::ReplyBounds::signIn, parsedBy (Quelm::ReplyBounds::signIn, true) },
        { "the product list", Quelm::ReplyBounds::productList, parsedBy (Quelm::ReplyBounds::productList, false) },
        { "product data", Quelm::ReplyBounds::fileList, fileListReader (true), true },
        { "a file list", Quelm::ReplyBounds::fileList, fileListReader (false), true },
        { "the update check", Quelm::ReplyBounds::updateCheck, parsedBy (Quelm::ReplyBounds::updateCheck, false) },
        { "the crash report's answer", Quelm::ReplyBounds::crashReportReply, parsedBy (Quelm::ReplyBounds::crashReportReply, false) },
        { "the installer manifest", platform::InstallerPackage::manifestBounds, [this, &packages] (const std::string& reply) -> Read
            {
                const auto package = root.get().getChildFile ("reply" + juce::String (++packages) + ".pkg");
                rnbWritePackage (package, reply);
                return [package]
                {
                    platform::InstallerPackage opened (package);
                    const auto result = opened.open();
                    // A description that parsed is judged for what it lacks.
                    return result.getErrorMessage().contains ("packageFormat");
                };
            } },
    };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.what);

        struct Shape
        {
            std::string what, reply;
            bool parsed;
        };

        // Refused in one pass, or parsed at a cost linear in the bytes
        // (the longest names allowed are measured in the benchmark).
        std::vector<Shape> shapes {
            { "one object of distinct names last to first", rnbOneWideObject (kind.bounds, true), false },
            { "one object of distinct names first to last", rnbOneWideObject (kind.bounds, false), false },
            { "objects of the most names allowed", rnbWidestAllowed (kind.bounds), true },
        };

        if (kind.readsAddresses)
            shapes.push_back ({ "a file list of addresses alone", rnbAddresses (kind.bounds), true });

        for (const auto& shape : shapes)
        {
            SCOPED_TRACE (shape.what);
            ASSERT_LE (shape.reply.size(), kind.bounds.maxBytes);

            // Both repeated until the reference has taken long enough to be measured.
            const auto reference = kind.prepare (rnbTinyValues (kind.bounds, shape.reply.size()));
            const auto read = kind.prepare (shape.reply);
            ASSERT_TRUE (reference());
            int runs = 1;
            double referenceSeconds = 0;

            for (;; runs *= 2)
            {
                const auto before = rnbThreadSeconds();

                for (int i = 0; i < runs; ++i)
                    reference();

                referenceSeconds = (rnbThreadSeconds() - before) / runs;

                if (referenceSeconds * runs >= 0.05)
                    break;
            }

            bool parsed = false;
            const auto before = rnbThreadSeconds();

            for (int i = 0; i < runs; ++i)
                parsed = read();

            const auto seconds = (rnbThreadSeconds() - before) / runs;
            EXPECT_EQ (parsed, shape.parsed);

            // Parsed in the square of its names, the widest reply takes
            // hundreds of times the reference; read in one pass, about as
            // long or less. A sanitizer slows both alike.
            EXPECT_LT (seconds, 12 * referenceSeconds) << seconds << " s against " << referenceSeconds << " s";
        }
    }
}
