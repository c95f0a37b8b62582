/*
 * Exercises product downloads from queueing to the files on disk, together with the queue's rules,
 * the file writer and the hand-over to the installer. One fixture owns a temporary root, a content
 * server, a sign-in and a ProductManager; the fixtures derived from it add source files, an
 * installer package or a catalogue. A typical test starts the server, adds products, queues them,
 * and runs the message loop until the recorder shows an ending and the queue is empty, then
 * compares files, requests and messages. The recorder keeps adding up, so repeated rounds clear it
 * before they queue again. The sign-in has to succeed before the manager is made from it, and the
 * manager goes before the sign-in.
 */
#include "tests/products/ProductTestSupport.h"

#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "products/DownloadJob.h"
#include "products/FileWriter.h"
#include "support/Crc32c.h"
#include "support/TextUtilities.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackedReplies.h"
#include "tests/support/ScopedBoundDrive.h"
#include "tests/support/ScopedDirectLauncher.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/ScopedUndeletable.h"
#include "tests/support/TestRunnerProcess.h"
#include "tests/support/UnprivilegedUser.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Downloads run end to end: a real sign-in at the local content server, file
// lists from it, the files from nghttpd over HTTP/2 (or, where a file has to
// misbehave, from the content server), and the real jobs on the manager's pools.

namespace
{
using namespace testing_support;
using product_tests::makeData;

// The catalogue's user list and the sign-in both take these two, so the server knows the account
// that the tests present.
const juce::String userName ("buyer@example.com");
const juce::String password ("a download password");
// juce::Time counts milliseconds, so uses through it multiply by 1000, while futimens takes the
// value as it is.
const juce::int64 listedSeconds = 1714640407; // seconds; every test file's modification time

// Keeps what the manager reports, in order of arrival. The arrays have no lock and grow until they
// are cleared, so an ending from an earlier round still counts for hasEnded.
struct DownloadRecorder : ProductManager::Listener, juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void queueSizeChanged (int size) override { queueSizes.add (size); }

    /** The product's "flash:" messages in order, as "queued download finished". */
    juce::String flashesFor (int id) const
    {
        // "flash:finished:500" loses everything up to the first colon and from the last one on,
        // which leaves "finished". The colon put before the id in the comparison keeps product 500
        // from also taking the messages of a product 1500.
        juce::StringArray found;
        for (auto& message : messages)
            if (message.startsWith ("flash:") && message.endsWith (":" + juce::String (id)))
                found.add (message.fromFirstOccurrenceOf (":", false, false).upToLastOccurrenceOf (":", false, false));
        return found.joinIntoString (" ");
    }

    // Called between rounds: an old "finished" left in the messages would let waitForDownloads
    // accept a download that has not ended yet.
    void clear()
    {
        messages.clear();
        errors.clear();
        queueSizes.clear();
    }

    juce::StringArray messages, errors;
    juce::Array<int> queueSizes;
};

// The same size and seed give the same bytes on each run. The tests give their files different
// seeds, so a file delivered in place of another shows in its checksum.
juce::MemoryBlock randomBytes (int size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes ((size_t) size);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

juce::uint32 crcOf (const juce::MemoryBlock& bytes)
{
    return Quelm::crc32c (bytes);
}

// A file that cannot be read leaves the block empty, so the result is then the checksum of no
// bytes and not an error. Where existence matters, the tests check it separately.
juce::uint32 crcOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return crcOf (bytes);
}

// The var takes a counted reference to the new object. Copies of the var share that object, so
// setting a property through one copy shows in the others.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::var users()
{
    return juce::Array<juce::var> { object ({ { "username", userName }, { "password", password } }) };
}

// Compares the whole path and keeps the order in which the server recorded the requests, so the
// size of the result is the number of times that the path was asked for.
juce::Array<juce::var> requestsTo (const ContentServer& server, const juce::String& path)
{
    juce::Array<juce::var> matching;
    for (const auto& request : server.requests())
        if (request["path"].toString() == path)
            matching.add (request);
    return matching;
}

/** Files left behind by an interrupted write, anywhere below the folder. */
juce::StringArray partialFiles (const juce::File& folder)
{
    juce::StringArray found;
    // The iterator leaves out hidden files only when told to, so this pattern also finds the
    // hidden names that temporaryFiles looks for.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.part", juce::File::findFiles))
        found.add (entry.getFile().getFullPathName());
    return found;
}

/** The hidden files that arriving files are written to, anywhere below the folder. */
juce::StringArray temporaryFiles (const juce::File& folder)
{
    juce::StringArray found;
    // Narrower than partialFiles on purpose: a user's own file such as "notes.part" does not
    // match, which lets a test tell it from a download's leftovers.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, ".ardeno-*.part", juce::File::findFiles))
        found.add (entry.getFile().getFullPathName());
    return found;
}

/** What the process holds open at or below the folder, as /proc shows its descriptors. */
juce::StringArray downloadDescriptorsBelow (const juce::File& folder)
{
    // The links in /proc name the real location, so a folder that is itself a link is resolved
    // before its path is compared.
    const auto path = folder.getLinkedTarget().getFullPathName();
    juce::StringArray found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
             juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        // One byte more than readlink may fill, and zeroed, because readlink writes no terminator.
        char target[PATH_MAX + 1] = {};
        const auto length = ::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, PATH_MAX);
        // readlink returns -1 when the descriptor was closed after it was listed. That becomes
        // length 0 and an empty text, which matches no folder.
        const auto opened = juce::String::fromUTF8 (target, (int) std::max<ssize_t> (length, 0));

        // The added slash keeps out a neighbour whose name only begins alike: "/x/Pelorin-old/a"
        // does not start with "/x/Pelorin/".
        if (opened == path || opened.startsWith (path + "/"))
            found.add (entry.getFile().getFileName() + " -> " + opened);
    }

    return found;
}

int countOf (const juce::StringArray& texts, const juce::String& text)
{
    int count = 0;
    for (auto& t : texts)
        count += t == text ? 1 : 0;
    return count;
}

// Wants the execute bit for owner, group and others together: 0755 & 0111 gives 0111 and passes,
// 0744 & 0111 gives 0100 and does not. A file that cannot be examined counts as not executable.
bool isExecutable (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & 0111) == 0111;
}

// A file replaced by moving a new one over it gets another inode, so an unchanged number shows
// that no such replacement took place. A file that cannot be examined gives 0.
ino_t inodeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

//==============================================================================
class DownloadFixture : public ::testing::Test
{
protected:
    // The settings file is chosen here, before any manager exists, because signInAndMakeManager
    // passes the settings to the manager's constructor. The content folder is made as well, so a
    // test starts with a library that is present but empty.
    DownloadFixture()
    {
        applicationDataFolder().createDirectory();
        settings.setFile (applicationDataFolder().getChildFile ("settings.json"));
        content = root.get().getChildFile ("Library Content/Pelorin");
        content.createDirectory();
    }

    // The recorder is taken off both lists before the manager goes, so nothing sent while the
    // manager shuts down reaches it.
    ~DownloadFixture() override
    {
        if (manager != nullptr)
        {
            manager->removeListener (&recorder);
            manager->removeActionListener (&recorder);
            manager.reset();
        }
    }

    /** The next case of a table starts from nothing: no manager, sign-in,
        server or content. */
    void startAfresh()
    {
        // The order follows who uses whom: the manager was built on the sign-in, and the port
        // settings were built from the server. Clearing the recorder after the manager is gone
        // also drops what its end may have reported. The content folder itself is deleted, so a
        // caller that needs it present has to create it again.
        manager.reset();
        signIn.reset();
        serverSettings.reset();
        server.reset();
        recorder.clear();
        content.deleteRecursively();
    }

    /** Starts the content server with the catalogue and signs in to it. */
    void startServer (juce::var catalogue, const juce::File& staticRoot)
    {
        // The var shares its object with the caller's, so the caller's catalogue gains the users
        // too. The catalogue has to be an object, since its dynamic object is used without a
        // check.
        catalogue.getDynamicObject()->setProperty ("users", users());
        server = std::make_unique<ContentServer> (catalogue, staticRoot);
        // The settings have to name this server before the sign-in, which reads its address
        // through contentServerUrl.
        serverSettings = std::make_unique<ScopedServerSettings> (server.get());
        signInAndMakeManager();
    }

    /** Signs in to the server of the port settings and makes the manager. */
    void signInAndMakeManager()
    {
        signIn = std::make_unique<Quelm::ServerLogin> (applicationDataFolder().getFullPathName(), "ardeno",
            contentServerUrl());
        // Empty means that no answer has come yet, false that the sign-in was refused. The wait
        // ends on either answer, and the check after it tells them apart.
        std::optional<bool> signedIn;
        signIn->loginWithCredentials (userName, password, "os=mac&os-version=12&arch=x64",
            [&] (Quelm::DownloadManager::DownloadResult result)
            {
                signedIn = result.ok && signIn->getLastError().isEmpty();
            });
        ASSERT_TRUE (pumpUntil ([&]
            {
                return signedIn.has_value();
            },
            30000));
        ASSERT_TRUE (*signedIn) << signIn->getLastError();

        manager = std::make_unique<ProductManager> (*signIn, settings);
        // List names such as "$pelorin$/Presets/a.fxp" are resolved with this entry, which leads
        // them into the test's own content folder. A test that wants another library replaces the
        // entry afterwards.
        manager->placeholders["$pelorin$"] = content.getFullPathName();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
    }

    void addProduct (ProductData data)
    {
        // Read before data is moved into the instance, since the id is needed once more at the
        // end.
        const auto id = data.PRODUCT_ID;
        product::Instance instance;
        instance.data = std::move (data);
        manager->addProduct (std::move (instance));
        // Set once the manager holds the product. An installed product is not queued by download,
        // so the fixture puts each new one in a state that can be downloaded.
        manager->getProduct (id).state = ProductState::notInstalled;
    }

    void addExpansion (int id, const juce::String& name = "Test Expansion")
    {
        addProduct (makeData (id, "PELORIN", "exp", name));
    }

    // Splits the flashes into words and looks for one of the three endings: "queued download" is
    // still running, "queued download cancel" has ended. "delete" is not among them, so a test
    // that expects an uninstall after a cancellation waits for that itself.
    bool hasEnded (int id) const
    {
        const auto flashes = juce::StringArray::fromTokens (recorder.flashesFor (id), " ", {});
        return flashes.contains ("finished") || flashes.contains ("failed") || flashes.contains ("cancel");
    }

    /** Runs the message loop until every listed download has ended and left the queue. */
    void waitForDownloads (std::initializer_list<int> ids, int timeoutMs = 90000)
    {
        // Both conditions are needed: the flash tells how a download ended, and the empty queue
        // tells that its entry is gone as well, so that the next round can queue the same product.
        ASSERT_TRUE (pumpUntil ([&]
            {
                for (auto id : ids)
                    if (! hasEnded (id))
                        return false;
                return manager->getQueueSize() == 0;
            },
            timeoutMs));

        // The condition never holds, so the loop runs for its full 50 ms, and the result is
        // ignored on purpose.
        pumpUntil ([]
            {
                return false;
            },
            50); // the last posted reports
    }

    // The second argument of download is false, which queues the product without its family's
    // expansions. The fixed waiting time is the default of waitForDownloads.
    void runDownload (int id)
    {
        manager->download (id, false);
        waitForDownloads ({ id });
    }

    // Members are destroyed from the last to the first: the manager goes before the recorder,
    // settings and sign-in it was given, the port settings go before the server, and the temporary
    // folders go at the end. Keep that order when adding a member.
    ScopedTestRoot root;
    TempFolder files;
    juce::File content;
    std::unique_ptr<ContentServer> server;
    std::unique_ptr<ScopedServerSettings> serverSettings;
    std::unique_ptr<Quelm::ServerLogin> signIn;
    Quelm::JsonFile settings;
    DownloadRecorder recorder;
    std::unique_ptr<ProductManager> manager;
};

using DownloadEndToEnd = DownloadFixture;

//==============================================================================
/** A product of three content files served by the content server: a, b
        (the one the faults hit) and c. */
class DownloadFaults : public DownloadFixture
{
protected:
    // Appears again as the text "500" in the catalogues below, so the two have to change together.
    static constexpr int productId = 500;
    static constexpr int bSize = 600000; // more than one write to the disk

    // The sizes cover a small file, one that takes several writes and one of a single byte.
    DownloadFaults()
    {
        writeSource ("a.fxp", randomBytes (3000, 1));
        writeSource ("b.bin", randomBytes (bSize, 2));
        writeSource ("c.fxp", randomBytes (1, 3));
    }

    // The time is set after the content, because writing the content changes it. The list entries
    // state no time of their own, and the tests expect the installed files to carry this one.
    void writeSource (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = source (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        file.setLastModificationTime (juce::Time (listedSeconds * 1000));
    }

    // A name leads to two places: source("a.fxp") is "content/a.fxp" below the folder the server
    // reads, target("a.fxp") is "Presets/a.fxp" below the library. The tests compare one with the
    // other.
    juce::File source (const juce::String& name) const { return files.get().getChildFile ("content/" + name); }
    juce::File target (const juce::String& name) const { return content.getChildFile ("Presets/" + name); }

    // NAME says where the file goes, with the library placeholder, and SOURCE where the server
    // takes it from. Size, checksum and time are left out here; a test adds one of them when it
    // wants the list to state something else.
    static juce::var entry (const juce::String& name)
    {
        return object ({ { "NAME", "$pelorin$/Presets/" + name }, { "SOURCE", "content/" + name } });
    }

    // The catalogue nests as fileLists, then the product's id as text, then files. Faults have to
    // be added after this call, as it creates the server.
    void start (juce::Array<juce::var> entries = { entry ("a.fxp"), entry ("b.bin"), entry ("c.fxp") })
    {
        const auto catalogue = object ({ { "fileLists", object ({ { "500", object ({ { "files", entries } }) } }) } });
        startServer (catalogue, files.get());
        addExpansion (productId);
    }

    /** The product with one of the files, and the next one (501) with d.fxp alone. */
    void startWithNext (const juce::String& file)
    {
        // Written here and not in the constructor, as only the tests with a second product need
        // it. Product 500 takes the file that the caller names, so the caller decides whether the
        // first download is long (b.bin) or short (a.fxp).
        writeSource ("d.fxp", randomBytes (2000, 4));
        const auto list = [] (const juce::String& name)
        {
            return object ({ { "files", juce::Array<juce::var> { entry (name) } } });
        };
        startServer (object ({ { "fileLists", object ({ { "500", list (file) }, { "501", list ("d.fxp") } }) } }), files.get());
        addExpansion (productId);
        addExpansion (501, "Next Expansion");
    }
};
} // namespace

//==============================================================================
TEST_F (DownloadEndToEnd, FetchesExpansionsOverHttp2WithSizeChecksumAndTime)
{
    // The catalogue is generated: 150 small files and three of 1.5 MB each, so both many short
    // transfers and a few long ones go over the connection.
    const auto demo = files.get().getChildFile ("demo");
    demo_catalogue::Sizes sizes;
    sizes.smallFiles = 150;
    sizes.largeFiles = 3;
    sizes.largeFileSize = 1500000;
    auto catalogue = demo_catalogue::make (demo, sizes);
    ASSERT_TRUE (catalogue.isObject());

    const auto staticRoot = demo.getChildFile ("static");
    Http2FileServer fileServer (staticRoot);
    // Set before startServer, because the server is given the catalogue when it is made. With this
    // base the lists point to nghttpd for their files, while the lists themselves still come from
    // the content server.
    catalogue.getDynamicObject()->setProperty ("fileBase", fileServer.url());
    startServer (catalogue, staticRoot);

    // The expansions, without the instrument they require.
    addExpansion (1101, "Pelorin Factory Library");
    addExpansion (1102, "Pelorin Glass Horizons");

    manager->download (1101, false);
    manager->download (1102, false);
    // Positions count from 0: 1101 was queued first and has 0, so 1102 has 1.
    EXPECT_EQ (manager->getQueuePosition (1102), 1);
    waitForDownloads ({ 1101, 1102 });

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");

    for (auto id : { 1101, 1102 })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (recorder.flashesFor (id), "queued download finished");

        // The lists are keyed by the id as text, hence the way over juce::String to an Identifier.
        const auto& list = catalogue["fileLists"][juce::Identifier (juce::String (id))]["files"];
        ASSERT_GT (list.size(), 20);

        for (const auto& listed : *list.getArray())
        {
            const auto name = listed["NAME"].toString();
            // Cuts the placeholder off, so "$pelorin$/Samples/x.plrs" becomes "Samples/x.plrs"
            // below the content folder.
            const auto file = content.getChildFile (name.fromFirstOccurrenceOf ("$pelorin$/", false, false));
            ASSERT_TRUE (file.existsAsFile()) << name;
            EXPECT_EQ (file.getSize(), (juce::int64) listed["SIZE"]) << name;
            // Both sides are widened to 64 bits, because a checksum with its top bit set does not
            // fit a signed 32-bit number.
            EXPECT_EQ ((juce::int64) crcOf (file), (juce::int64) listed["CRC32C"]) << name;
            EXPECT_EQ (file.getLastModificationTime(), juce::Time::fromISO8601 (listed["MTIME"].toString())) << name;
        }

        auto& product = manager->getProduct (id);
        EXPECT_EQ (product.state.load(), ProductState::installed);
        EXPECT_EQ (product.action.load(), product::Instance::ProdAction::none);
        EXPECT_EQ (product.progress.completion.load(), 1.0);

        // The file list was asked for with the session, and cached without its addresses.
        const auto asked = requestsTo (*server, "/products/urls/3.1.11/mac/" + juce::String (id) + "/");
        // One request for each product: the list is neither asked for twice nor by both jobs.
        ASSERT_EQ (asked.size(), 1);
        EXPECT_TRUE (asked[0]["cookies"]["ardeno_session"].toString().isNotEmpty());

        const auto cached = juce::JSON::parse (applicationDataFolder().getChildFile ("cache/products/" + juce::String (id) + ".json"));
        EXPECT_TRUE (cached["files"].isArray());
        EXPECT_FALSE (cached.hasProperty ("urls"));
    }

    // The second product's list came over the connection that the first's left open.
    EXPECT_EQ (requestsTo (*server, "/products/urls/3.1.11/mac/1101/")[0]["clientPort"],
        requestsTo (*server, "/products/urls/3.1.11/mac/1102/")[0]["clientPort"]);

    EXPECT_TRUE (partialFiles (content).isEmpty()) << partialFiles (content).joinIntoString ("\n");
    EXPECT_EQ (manager->getDownloadSpeed(), 0.0);
}

//==============================================================================
TEST_F (DownloadFaults, CompleteFilesArriveWithTimeAndModeAndAreNotFetchedAgain)
{
    // A macOS program without extension becomes executable; the same bytes with an extension do not.
    auto program = randomBytes (400, 4);
    // copyFrom stores the number in the byte order of the machine. On a little-endian one the file
    // begins cf fa ed fe, as a 64-bit Mach-O file does on disk.
    const juce::uint32 machO64 = 0xfeedfacf;
    program.copyFrom (&machO64, 0, sizeof (machO64));
    writeSource ("tool", program);
    writeSource ("tool.dat", program);

    // "tool" and "tool.dat" hold the same bytes, so a difference in their mode can come only from
    // the name.
    start ({ entry ("a.fxp"), entry ("b.bin"), entry ("c.fxp"), entry ("tool"), entry ("tool.dat") });
    runDownload (productId);

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");

    for (auto* name : { "a.fxp", "b.bin", "c.fxp", "tool", "tool.dat" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (target (name).existsAsFile());
        EXPECT_EQ (crcOf (target (name)), crcOf (source (name)));
        EXPECT_EQ (target (name).getLastModificationTime().toMilliseconds(), listedSeconds * 1000);
    }

    EXPECT_TRUE (isExecutable (target ("tool")));
    EXPECT_FALSE (isExecutable (target ("tool.dat")));

    // Every transfer went out as the application, once.
    const auto fetched = requestsTo (*server, "/files/content/b.bin");
    // Exactly one request also shows that a file of 600000 bytes is not fetched in separate
    // pieces.
    ASSERT_EQ (fetched.size(), 1);
    EXPECT_EQ (fetched[0]["headers"]["user-agent"].toString(), "ardeno/3.1.11");

    // A second download of the complete product transfers nothing and rewrites nothing.
    const auto inode = inodeOf (target ("b.bin"));
    // Drops the recorded requests, so the loop below sees those of the second round only.
    server->reset();
    recorder.messages.clear();
    // The first round left the product installed, and an installed product would not be queued
    // again.
    manager->getProduct (productId).state = ProductState::updateAvailable;
    runDownload (productId);

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    // The list may well be asked for again, so only paths of files are ruled out.
    for (const auto& request : server->requests())
        EXPECT_FALSE (request["path"].toString().startsWith ("/files/")) << request["path"].toString();
    EXPECT_EQ (inodeOf (target ("b.bin")), inode);
}

// A library on a drive of its own can be unmounted between downloads: the
// folders its files arrived in, whole or in pieces, are not kept open.
TEST_F (DownloadFaults, NothingOfTheLibraryStaysOpenOnceTheDownloadEnds)
{
    start();
    runDownload (productId);

    ASSERT_EQ (recorder.flashesFor (productId), "queued download finished");
    EXPECT_TRUE (target ("b.bin").existsAsFile());
    // Compared with an empty array and not merely counted, so that a failure prints each
    // descriptor with the path it holds.
    EXPECT_EQ (downloadDescriptorsBelow (content), juce::StringArray());
}

TEST_F (DownloadFaults, TheCachedListIsTheServersReplyWithoutItsAddresses)
{
    // The reply is written as text because the order of its members and a name that occurs twice
    // matter here; an object built in memory could express neither. The address in urls is found
    // through the checksum, which appears as a number in the file's entry and as a text key among
    // the addresses.
    const auto listed = R"({"NAME": "$pelorin$/Presets/a.fxp", "SIZE": 3000, "CRC32C": )" + juce::String (crcOf (source ("a.fxp")))
                        + R"(, "MTIME": ")" + juce::Time (listedSeconds * 1000).toISO8601 (true) + "\"}";
    const auto urls = R"("urls": {")" + juce::String (crcOf (source ("a.fxp"))) + R"(": "{{server}}/files/content/a.fxp"})";

    // The addresses first or last, and a second member of that name that the object model would keep.
    const juce::StringArray replies {
        "{" + urls + R"(, "files": [)" + listed + R"(], "total_length": 3000, "note": "kept"})",
        R"({"files": [)" + listed + R"(], "total_length": 3000, "note": "kept", )" + urls + "}",
        "{" + urls + R"(, "files": [)" + listed + R"(], "total_length": 3000, "note": "kept", "urls": {"1": "https://elsewhere.invalid/"}})",
    };

    const auto catalogueFor = [] (const juce::String& reply)
    {
        // The list is given as a string instead of an object, so that the reply keeps its exact
        // form. The users are added here because setCatalogue replaces the catalogue as a whole
        // and does not pass through startServer.
        return object ({ { "fileLists", object ({ { "500", reply } }) }, { "users", users() } });
    };

    startServer (catalogueFor (replies[0]), files.get());
    addExpansion (productId);
    const auto cache = applicationDataFolder().getChildFile ("cache/products/500.json");

    for (const auto& reply : replies)
    {
        SCOPED_TRACE (reply);
        // Each reply needs a round of its own: without the cached list gone, the file deleted and
        // the state set back, the product would be complete after the first reply and the later
        // ones would prove little.
        server->setCatalogue (catalogueFor (reply));
        cache.deleteFile();
        target ("a.fxp").deleteFile();
        recorder.messages.clear();
        manager->getProduct (productId).state = ProductState::updateAvailable;
        runDownload (productId);

        EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
        EXPECT_EQ (crcOf (target ("a.fxp")), crcOf (source ("a.fxp")));

        const auto cached = juce::JSON::parse (cache);
        // For the third reply this means that both members called "urls" are gone, the one at the
        // start and the one at the end. The checks after it show that everything else in the reply
        // was kept.
        EXPECT_FALSE (cached.hasProperty ("urls"));
        EXPECT_EQ (cached["note"].toString(), "kept");
        EXPECT_EQ ((int) cached["total_length"], 3000);
        ASSERT_EQ (cached["files"].size(), 1);
        EXPECT_EQ (cached["files"][0]["NAME"].toString(), "$pelorin$/Presets/a.fxp");
    }
}

// The largest libraries list tens of thousands of files, each with its
// address keyed by checksum: such a list is read and installed like any.
TEST_F (DownloadFaults, AListOfTensOfThousandsOfFilesWithTheirAddressesIsReadAndInstalled)
{
    constexpr int total = 50000;
    // One near the start, one in the middle and the very last, so that a list cut short or a wrong
    // position would be noticed.
    const std::set<int> missing { 7, 25000, 49999 };
    const auto mtime = juce::Time (listedSeconds * 1000).toISO8601 (true).toStdString();
    std::string listed, urls;

    for (int i = 0; i < total; ++i)
    {
        // A thousand files go to each folder: file 25000 becomes "bulk/25/f25000.fxp", and the
        // last one lies in folder 49.
        const auto name = "bulk/" + std::to_string (i / 1000) + "/f" + std::to_string (i) + ".fxp";
        const auto text = "content of file " + std::to_string (i);
        const juce::MemoryBlock bytes (text.data(), text.size());
        // Used twice: as the checksum in the file's entry and as the key of its address. The count
        // of addresses checked below therefore also needs each text to have a checksum of its own.
        const auto crc = std::to_string (crcOf (bytes));

        if (missing.count (i) > 0)
        {
            // Only the missing files get a source. If a file already present were fetched after
            // all, the server would have nothing to send for it.
            writeSource (name, bytes);
        }
        else
        {
            // Written plainly: a safe replacement of each would take minutes.
            const auto present = target (name);
            ASSERT_TRUE (present.getParentDirectory().createDirectory());
            const auto fd = ::open (present.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE (fd, 0);
            // The first time is the access time, the second the modification time, which has to
            // match the list for the file to count as present. Set through the descriptor after
            // the write, as the write changes it.
            const timespec times[2] = { { listedSeconds, 0 }, { listedSeconds, 0 } };
            EXPECT_EQ (::write (fd, text.data(), text.size()), (ssize_t) text.size());
            EXPECT_EQ (::futimens (fd, times), 0);
            ::close (fd);
        }

        // The comma goes before each entry but the first, which keeps the array valid without a
        // look ahead.
        listed += std::string (i > 0 ? "," : "") + R"({"NAME":"$pelorin$/Presets/)" + name + R"(","SIZE":)" + std::to_string (text.size())
                  + R"(,"CRC32C":)" + crc + R"(,"MTIME":")" + mtime + "\"}";
        urls += std::string (i > 0 ? ",\"" : "\"") + crc + R"(":"{{server}}/files/content/)" + name + "\"";
    }

    const auto reply = R"({"urls":{)" + urls + R"(},"files":[)" + listed + R"(],"total_length":0})";
    startServer (object ({ { "fileLists", object ({ { "500", juce::String (reply) } }) } }), files.get());
    addExpansion (productId);
    runDownload (productId);

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    const auto list = manager->getProduct (productId).getFileList();
    ASSERT_NE (list, nullptr);
    // Both counts are needed: a list could keep all its files and still lose addresses.
    EXPECT_EQ (list->files.size(), (size_t) total);
    EXPECT_EQ (list->urls.size(), (size_t) total);

    // Only what was missing was fetched.
    juce::StringArray fetched;

    for (const auto& request : server->requests())
        if (request["path"].toString().startsWith ("/files/"))
            fetched.add (request["path"].toString());

    // Transfers may be asked for in any order, so the paths are sorted before they are compared
    // with one text.
    fetched.sort (false);
    EXPECT_EQ (fetched.joinIntoString (" "), "/files/content/bulk/0/f7.fxp /files/content/bulk/25/f25000.fxp /files/content/bulk/49/f49999.fxp");

    for (const auto i : missing)
    {
        const auto name = "bulk/" + juce::String (i / 1000) + "/f" + juce::String (i) + ".fxp";
        EXPECT_EQ (crcOf (target (name)), crcOf (source (name))) << name;
    }
}

// The damaged file has to be found by a check first. The download after it then relies on that
// finding, since size and time look right.
TEST_F (DownloadFaults, AnUpdateFetchesWhatADeepCheckFoundDamaged)
{
    start();
    runDownload (productId);
    ASSERT_EQ (manager->getProduct (productId).state.load(), ProductState::installed);

    // Same size and time, other bytes: only reading the file shows it.
    juce::MemoryBlock damaged;
    ASSERT_TRUE (target ("b.bin").loadFileAsData (damaged));
    // An exclusive-or with a number other than 0 changes the byte whatever it was, and the size
    // stays the same.
    static_cast<char*> (damaged.getData())[100] ^= 0x5a;
    ASSERT_TRUE (target ("b.bin").replaceWithData (damaged.getData(), damaged.getSize()));
    // Writing the file gave it a new time, so the listed one is put back. Otherwise the time alone
    // would give the damage away and the check would not have to read the content.
    ASSERT_TRUE (target ("b.bin").setLastModificationTime (juce::Time (listedSeconds * 1000)));
    const auto untouched = inodeOf (target ("a.fxp"));

    manager->verifyProduct (productId, true, false);
    // Waits for the state as well as the empty queue, because the state is the result that the
    // next step builds on.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return manager->getQueueSize() == 0
                   && manager->getProduct (productId).state.load() == ProductState::updateAvailable;
        }));

    recorder.clear();
    server->reset();
    runDownload (productId);

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    EXPECT_EQ (crcOf (target ("b.bin")), crcOf (source ("b.bin")));
    EXPECT_EQ (manager->getProduct (productId).state.load(), ProductState::installed);

    // Only the damaged file came again.
    EXPECT_EQ (requestsTo (*server, "/files/content/b.bin").size(), 1);
    EXPECT_EQ (requestsTo (*server, "/files/content/a.fxp").size(), 0);
    // The same inode shows that the undamaged neighbour was not put in place again, from the
    // network or otherwise.
    EXPECT_EQ (inodeOf (target ("a.fxp")), untouched);
}

TEST_F (DownloadFaults, AFileThatDoesNotArriveWholeNeverReplacesTheOneOnDisk)
{
    // A fault acts on the server's answer, wrongChecksum on the list. Each row states the exact
    // number of requests for b.bin, which pins down what is tried again and how often.
    struct Case
    {
        const char* what;
        juce::var fault;    // on b.bin's address, or void
        bool wrongChecksum; // the list states another CRC-32C for b.bin
        bool succeeds;
        int requestsForB;
    };

    // "times" limits how many requests a fault hits: two answers of 404 and then a good one make 3
    // requests, and four of 500 leave the fifth and last try to succeed. Without a limit, a wrong
    // checksum or a short body ends after 5 requests and a cut connection after 25. The long page
    // is "no " repeated 200001 times, so 600003 bytes against the file's 600000, and must still be
    // reported through its status.
    const Case cases[] = {
        { "403 fails at once", object ({ { "status", 403 } }), false, false, 1 },
        { "404 is asked again", object ({ { "status", 404 }, { "times", 2 } }), false, true, 3 },
        { "498 fails at once", object ({ { "status", 498 } }), false, false, 1 },
        { "499 is asked again", object ({ { "status", 499 }, { "times", 1 } }), false, true, 2 },
        { "500 is asked again up to the last try", object ({ { "status", 500 }, { "times", 4 } }), false, true, 5 },
        { "403 with a page longer than the file fails at once, as 403",
            object ({ { "status", 403 }, { "body", juce::String::repeatedString ("no ", bSize / 3 + 1) } }), false, false, 1 },
        { "wrong checksum", {}, true, false, 5 },
        { "body one byte short", object ({ { "wrongLength", bSize - 1 } }), false, false, 5 },
        { "connection cut", object ({ { "cut", 400000 } }), false, false, 25 },
        { "cut once, then whole", object ({ { "cut", 400000 }, { "times", 1 } }), false, true, 2 },
    };

    // With 5000 bytes instead of 600000 it cannot pass for the listed file, so the download has to
    // fetch b.bin. The seed appears nowhere else, so the old content is easy to tell from a new
    // one.
    const auto oldContent = randomBytes (5000, 99);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Also deletes the content folder, which is why the next lines create the folder of b.bin
        // again.
        startAfresh();

        // A good file of an earlier version is in place.
        ASSERT_TRUE (target ("b.bin").getParentDirectory().createDirectory());
        ASSERT_TRUE (target ("b.bin").replaceWithData (oldContent.getData(), oldContent.getSize()));

        // The entry is changed before it goes into the catalogue. Flipping the lowest bit of the
        // true checksum gives a number that the right bytes cannot have.
        auto b = entry ("b.bin");
        if (c.wrongChecksum)
            b.getDynamicObject()->setProperty ("CRC32C", (juce::int64) (crcOf (source ("b.bin")) ^ 1u));

        start ({ entry ("a.fxp"), b, entry ("c.fxp") });

        // Added after start, which makes the server, and before the download, which would
        // otherwise meet no fault.
        if (! c.fault.isVoid())
        {
            auto fault = c.fault;
            server->addFault ("/files/content/b.bin", fault);
        }

        runDownload (productId);

        const auto flashes = recorder.flashesFor (productId);

        if (c.succeeds)
        {
            EXPECT_EQ (flashes, "queued download finished");
            EXPECT_EQ (crcOf (target ("b.bin")), crcOf (source ("b.bin")));
            EXPECT_TRUE (recorder.errors.isEmpty());
        }
        else
        {
            // Reported as failed, and as nothing else.
            EXPECT_EQ (flashes, "queued download failed");
            // Compared as one text, so a second message would fail the test just as a missing one
            // would.
            EXPECT_EQ (recorder.errors.joinIntoString ("\n"), "Failed to download \"Test Expansion\".");

            // Compares the old file byte for byte. Its mere existence would not show that the new
            // data was kept away from it while it arrived.
            juce::MemoryBlock onDisk;
            ASSERT_TRUE (target ("b.bin").loadFileAsData (onDisk));
            EXPECT_TRUE (onDisk == oldContent);
            EXPECT_NE (manager->getProduct (productId).state.load(), ProductState::installed);
        }

        EXPECT_EQ (requestsTo (*server, "/files/content/b.bin").size(), c.requestsForB);

        EXPECT_TRUE (partialFiles (content).isEmpty()) << partialFiles (content).joinIntoString ("\n");
    }
}

TEST_F (DownloadFaults, AContentFileArrivesAsSentAndEndsAtItsListedSize)
{
    // The listed size and checksum are of the bytes sent: a packed reply is
    // not unpacked, and a byte past the listed size ends the transfer, which
    // is not asked for again: another try would bring the same.
    const auto packed = zstdZeros (512 << 20);
    // Just one byte more than b.bin's listed size, the smallest excess there is.
    const auto tooLong = randomBytes (bSize + 1, 5);

    // The bodies are held by reference, so the two blocks above have to outlive the table. For the
    // packed reply the logged "actual" is the size of the block as sent and not of what it unpacks
    // to. A reply of the wrong size is tried 5 times, one that runs past the listed size only
    // once.
    const struct
    {
        const char* what;
        const juce::MemoryBlock& body;
        const char* encoding; // the reply says it is packed with this
        juce::String logged;
        int requests; // for b.bin
    } cases[] = {
        { "packed with zstd", packed, "zstd", "(expected: " + juce::String (bSize) + " / actual: " + juce::String ((int) packed.getSize()) + ")", 5 },
        { "one byte longer than listed", tooLong, "identity", "The reply is larger than " + juce::File::descriptionOfSizeInBytes (bSize), 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startAfresh();

        start();
        // Replaces the answer for b.bin on the server that start has just made; a and c are served
        // as usual.
        servePacked (*server, "/files/content/b.bin", c.body, c.encoding);
        LogCapture log;
        runDownload (productId);

        EXPECT_EQ (recorder.flashesFor (productId), "queued download failed");
        EXPECT_TRUE (log.contains (c.logged)) << log.lines().joinIntoString ("\n");
        // There is no earlier file in this test, so nothing at all may stand at the name.
        EXPECT_FALSE (target ("b.bin").exists());
        EXPECT_TRUE (partialFiles (content).isEmpty()) << partialFiles (content).joinIntoString ("\n");
        EXPECT_EQ (requestsTo (*server, "/files/content/b.bin").size(), c.requests);
    }
}

TEST_F (DownloadFaults, ServerNamesNeverReachOutsideTheirFolder)
{
    const auto elsewhere = root.get().getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    // A folder the user moved to another drive, with a link left in its place, is followed.
    const auto moved = root.get().getChildFile ("Other Drive/Moved");
    ASSERT_TRUE (moved.createDirectory());
    // The object the call is made on is the target, and the argument is the link to create:
    // "Linked" in the library leads to the moved folder.
    ASSERT_TRUE (moved.createSymbolicLink (content.getChildFile ("Linked"), true));

    writeSource ("x.txt", randomBytes (100, 5));
    const auto named = [] (const juce::String& name)
    {
        return object ({ { "NAME", name }, { "SOURCE", "content/x.txt" } });
    };

    // Next to one good file the list holds names that climb out of the library, an absolute path,
    // control characters and an unknown placeholder. The name through the link is the one unusual
    // entry that has to be accepted.
    LogCapture log;
    start ({ entry ("a.fxp"),
        named ("$pelorin$/../escaped.txt"),
        named ("$pelorin$/Presets/../../escaped-too.txt"),
        named (elsewhere.getChildFile ("absolute.txt").getFullPathName()),
        named ("$pelorin$/Linked/through-link.txt"),
        named ("$pelorin$/Presets/new\nline.txt"),
        named ("$pelorin$/Presets/tab\tname.txt"),
        named ("$pelorin$/Presets/esc\x1b[31mred.txt"),
        named ("$nowhere$/unknown.txt") });
    runDownload (productId);

    EXPECT_TRUE (target ("a.fxp").existsAsFile());
    // The file lies in the folder the link leads to, and the next check shows that the link was
    // not replaced by a real folder on the way.
    EXPECT_EQ (crcOf (moved.getChildFile ("through-link.txt")), crcOf (source ("x.txt")));
    EXPECT_TRUE (content.getChildFile ("Linked").isSymbolicLink());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // "$pelorin$/../escaped.txt" would land beside the library, one level up.
    // "Presets/../../escaped-too.txt" goes down one level and up two, so it would land there too.
    // It is also looked for one level higher, in case the climb were counted without Presets.
    EXPECT_FALSE (content.getSiblingFile ("escaped.txt").exists());
    EXPECT_FALSE (content.getParentDirectory().getSiblingFile ("escaped-too.txt").exists());
    EXPECT_FALSE (content.getSiblingFile ("escaped-too.txt").exists());

    // Names with control characters are refused like the others: nothing written, one clean log line.
    EXPECT_EQ (content.getChildFile ("Presets").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // The line break has to appear as the four characters \x0a, so that a name from the server
    // cannot begin a log line of its own. At least one such line is asked for, as the refusal may
    // be logged more than once.
    EXPECT_GE (log.count ("Refused path \"$pelorin$/Presets/new\\x0aline.txt\": holds a control character",
                   Quelm::LogLevel::error),
        1);
    for (auto& line : log.lines())
        EXPECT_FALSE (Quelm::hasControlCharacters (line)) << line;

    // The product cannot be complete, so it is not reported as downloaded.
    EXPECT_EQ (recorder.flashesFor (productId), "queued download failed");
}

TEST_F (DownloadFaults, AVerificationQueuedBeforeADownloadWaitsForItsEnd)
{
    // Both files go to the sample folder; b trickles, so the download is
    // under way when the verification gets its turn.
    const auto sample = [] (const juce::String& name)
    {
        return object ({ { "NAME", "$pelorin$/Samples/" + name }, { "SOURCE", "content/" + name } });
    };

    writeSource ("a.plrs", randomBytes (3000, 1));
    writeSource ("b.plrs", randomBytes (bSize, 2));
    start ({ sample ("a.plrs"), sample ("b.plrs") });
    // Only b is slowed down: a arrives at once, and b keeps the download running long enough for
    // the verification to get its turn.
    server->addFault ("/files/content/b.plrs", object ({ { "trickle", 30 }, { "rate", 100000 } }));

    // Pool A is busy, so the verification waits there while the download begins.
    auto release = std::make_shared<juce::WaitableEvent>();
    // The event is shared between the test and the blocker, so it stays alive for whichever of the
    // two ends last.
    ProductManagerTestAccess::addToPoolA (*manager, new product_tests::PoolBlocker (release));
    manager->verifyProduct (productId, false, false);
    manager->download (productId, false);

    const auto samples = content.getChildFile ("Samples");
    // A temporary file in the folder shows that the transfer has really begun. Releasing pool A
    // earlier could let the verification run before the download and miss the overlap.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! temporaryFiles (samples).isEmpty();
        },
        30000));
    release->signal();

    waitForDownloads ({ productId });
    // The download's end is not enough here: the verification still has to run, and the product is
    // idle only after it.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return manager->getProduct (productId).isIdle();
        }));

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    for (auto& message : recorder.messages)
        EXPECT_FALSE (message.startsWith ("permission_error:")) << message;

    EXPECT_EQ (crcOf (samples.getChildFile ("b.plrs")), crcOf (source ("b.plrs")));
    EXPECT_EQ (manager->getProduct (productId).state.load(), ProductState::installed);
    EXPECT_TRUE (temporaryFiles (content).isEmpty());
}

TEST_F (DownloadFaults, DISABLED_HelperDownloadsUntilKilled)
{
    // Started by WhatKilledDownloadsLeftIsRemovedByTheNextOne, which also gives
    // the server and its certificate authority through the port settings.
    const auto library = helperArgument ("ARDENO_HELPER_LIBRARY");

    // The DISABLED_ prefix keeps the test out of ordinary runs. Should somebody run the disabled
    // tests too, the missing argument makes it skip.
    if (library.isEmpty())
        GTEST_SKIP() << "a helper of another test";

    // Replaced before the manager is made, because signInAndMakeManager reads content for the
    // placeholder. The helper then writes into the library of the test that started it.
    content = juce::File (library);
    signInAndMakeManager();
    addExpansion (productId);
    manager->download (productId, false);

    // Keeps the process alive while files arrive. The other test kills it long before the two
    // minutes are over, so the result is not looked at.
    pumpUntil ([this]
        {
            return manager->getQueueSize() == 0;
        },
        120000);
}

TEST_F (DownloadFaults, WhatKilledDownloadsLeftIsRemovedByTheNextOne)
{
    // Files in three folders; the two large ones trickle, so that each
    // helper process is killed while they arrive.
    writeSource ("strings.plrs", randomBytes (2 << 20, 6));
    // Two megabytes each, so that the last of the moments below, a file of one megabyte, comes
    // while the transfer is still going.
    writeSource ("brass.plrs", randomBytes (2 << 20, 7));

    const auto named = [] (const juce::String& name, const juce::String& sourceName)
    {
        return object ({ { "NAME", "$pelorin$/" + name }, { "SOURCE", "content/" + sourceName } });
    };

    const std::pair<const char*, const char*> listed[] = { { "Presets/a.fxp", "a.fxp" },
        { "Samples/Strings/strings.plrs", "strings.plrs" },
        { "Samples/Brass/brass.plrs", "brass.plrs" } };

    juce::Array<juce::var> entries;
    for (auto& [name, sourceName] : listed)
        entries.add (named (name, sourceName));

    start (entries);

    // Slowed before the first helper starts. The helpers talk to this server, so the faults hold
    // for their downloads too.
    for (auto* name : { "strings.plrs", "brass.plrs" })
        server->addFault ("/files/content/" + juce::String (name), object ({ { "trickle", 60 }, { "rate", 200000 } }));

    // Not ours, or not in a folder of the product: these stay.
    const juce::StringArray others { "Presets/notes.part", "Unlisted/.ardeno-0123456789abcdef.part" };

    for (auto& name : others)
    {
        ASSERT_TRUE (content.getChildFile (name).getParentDirectory().createDirectory());
        ASSERT_TRUE (content.getChildFile (name).replaceWithText ("the user's"));
    }

    // The user's file in "Unlisted" matches the pattern too and is taken out by its full path.
    // "Presets/notes.part" does not match, so it needs no exception.
    const auto leftovers = [&]
    {
        auto found = temporaryFiles (content);
        found.removeString (content.getChildFile (others[1]).getFullPathName());
        return found;
    };

    // Each moment is judged by what the helper it belongs to has written.
    juce::StringArray before;

    // What earlier helpers left is in before and does not count; otherwise a moment could seem
    // reached as soon as a new helper starts.
    const auto fresh = [&]
    {
        juce::Array<juce::File> written;
        for (auto& path : leftovers())
            if (! before.contains (path))
                written.add (juce::File (path));
        return written;
    };

    const auto freshIn = [&] (const char* folder)
    {
        for (auto& file : fresh())
            if (file.getParentDirectory() == content.getChildFile (folder))
                return true;
        return false;
    };

    struct Moment
    {
        const char* what;
        std::function<bool()> reached;
    };

    // The conditions are asked again on each turn of the message loop and look at the disk afresh,
    // so they follow the running helper. The last one needs a file of 1 << 20 = 1048576 bytes,
    // half of a whole one.
    const Moment moments[] = {
        { "as the first file arrives", [&]
            {
                return ! fresh().isEmpty();
            } },
        { "while files arrive in two folders", [&]
            {
                return freshIn ("Samples/Strings") && freshIn ("Samples/Brass");
            } },
        { "a megabyte into a file", [&]
            {
                for (auto& file : fresh())
                    if (file.getSize() >= (1 << 20))
                        return true;
                return false;
            } },
    };

    // Server address, certificate authority and library are all the helper is given. It signs in
    // on its own and has its own settings and manager.
    const std::map<std::string, std::string> helperEnvironment {
        { "QUELM_SERVER_URL", server->url().toStdString() },
        { "QUELM_EXTRA_CA", TestCertificates::get().caFile.getFullPathName().toStdString() },
        { "ARDENO_HELPER_LIBRARY", content.getFullPathName().toStdString() }
    };

    for (auto& moment : moments)
    {
        SCOPED_TRACE (moment.what);
        // Taken before the helper starts, so that it holds just the leftovers of the helpers
        // killed so far; in the first round it is empty.
        before = leftovers();

        TestRunnerProcess helper ("DownloadFaults.DISABLED_HelperDownloadsUntilKilled", helperEnvironment);
        ASSERT_TRUE (helper.isStarted());
        // The wait also ends when the helper exits, so a helper that fails early does not cost the
        // full minute. The check after it then tells the two endings apart.
        ASSERT_TRUE (pumpUntil ([&]
            {
                return moment.reached() || helper.hasExited();
            },
            60000));
        ASSERT_FALSE (helper.hasExited());

        // Its files arrive only after its check of the product, which took
        // away what the helper killed before had left.
        for (auto& path : before)
            EXPECT_FALSE (juce::File (path).exists()) << path;

        // Killed (SIGKILL) as the helper object goes.
    }

    // Without a leftover from the last kill, the cleanup checked below would pass without having
    // done anything.
    ASSERT_FALSE (leftovers().isEmpty()) << "the kill left nothing to clean up";

    // The next download, whole files at full speed.
    server->reset();
    // The helpers are gone by now, so this manager alone writes to the library.
    runDownload (productId);

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");

    for (auto& [name, sourceName] : listed)
        EXPECT_EQ (crcOf (content.getChildFile (name)), crcOf (source (sourceName))) << name;

    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString ("\n");

    for (auto& name : others)
        EXPECT_EQ (content.getChildFile (name).loadFileAsString(), "the user's") << name;
}

TEST_F (DownloadFaults, AFolderThatRefusesFilesFailsTheQueueWithOneMessage)
{
    // The library folder takes no new entry, also from root.
    const ScopedUndeletable closed (content);
    if (! closed.isInPlace())
        GTEST_SKIP() << "this file system cannot close a folder to root";

    // Both products list the same files in the same library, so the second would fail as the first
    // does if it were allowed to begin.
    const juce::Array<juce::var> entries { entry ("a.fxp"), entry ("b.bin"), entry ("c.fxp") };
    const auto list = object ({ { "files", entries } });
    startServer (object ({ { "fileLists", object ({ { "500", list }, { "501", list } }) } }), files.get());
    addExpansion (productId);
    addExpansion (501, "Waiting Expansion");

    // The message thread hears of the first failure only once the waiting
    // download has run: its cancellation comes too late to stop it.
    juce::WaitableEvent waitingJobEnded;
    // The step is reported by the job that runs, with the product's id as its detail. The event is
    // declared before the hook, so it outlives it.
    const ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
        {
            if (juce::String (step) == "download-end-posted" && detail == "501")
                waitingJobEnded.signal();
        });

    manager->download (productId, false);
    manager->download (501, false);
    // A plain wait that does not run the message loop: whatever the first failure posted stays
    // undelivered until the second job has had its turn. The loop runs again in the next line.
    ASSERT_TRUE (waitingJobEnded.wait (90000));
    waitForDownloads ({ productId, 501 });

    int permissionMessages = 0;
    for (auto& message : recorder.messages)
        if (message.startsWith ("permission_error:"))
            ++permissionMessages;

    // Two products met the same closed folder, but the user is told once, and by this message in
    // place of the usual errors.
    EXPECT_EQ (permissionMessages, 1);
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_EQ (recorder.flashesFor (productId), "queued download failed");
    // Stopped with the failure, it never began, although its cancellation came after its turn.
    EXPECT_EQ (recorder.flashesFor (501), "queued cancel");
    EXPECT_FALSE (content.getChildFile ("Presets").exists());
}

TEST_F (DownloadFaults, OnePathThatCannotBeWrittenFailsItsProductAlone)
{
    // A file where a folder of the first product's list should be: nothing
    // can be created below it, also as root, while the library takes files.
    ASSERT_TRUE (content.getChildFile ("Presets").replaceWithText ("in the way"));

    // The same three sources under another folder, which shows that the library as such still
    // takes files.
    juce::Array<juce::var> elsewhere;
    for (auto* name : { "a.fxp", "b.bin", "c.fxp" })
        elsewhere.add (object ({ { "NAME", "$pelorin$/Other/" + juce::String (name) }, { "SOURCE", "content/" + juce::String (name) } }));

    // And a list with a name that is refused outright.
    const juce::Array<juce::var> blocked { entry ("a.fxp"), entry ("b.bin"), entry ("c.fxp") };
    const juce::Array<juce::var> refused { object ({ { "NAME", "$pelorin$/../escaped.txt" }, { "SOURCE", "content/c.fxp" } }) };
    // The product that can succeed is queued last, after two that fail for different reasons, so
    // its success shows that neither failure stopped the queue.
    startServer (object ({ { "fileLists", object ({ { "500", object ({ { "files", blocked } }) },
                                              { "502", object ({ { "files", refused } }) },
                                              { "501", object ({ { "files", elsewhere } }) } }) } }),
        files.get());
    addExpansion (productId);
    addExpansion (502, "Refused Expansion");
    addExpansion (501, "Waiting Expansion");

    manager->download (productId, false);
    manager->download (502, false);
    manager->download (501, false);
    waitForDownloads ({ productId, 502, 501 });

    // That message stands for a library that takes nothing at all, as in the test before; one
    // blocked path is reported as an ordinary failure of its product.
    for (auto& message : recorder.messages)
        EXPECT_FALSE (message.startsWith ("permission_error:")) << message;

    // Compared as an ordered list: one message for each failed product, in the order in which they
    // were queued.
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Failed to download \"Test Expansion\".",
                                    "Failed to download \"Refused Expansion\"." }));
    EXPECT_EQ (recorder.flashesFor (productId), "queued download failed");
    EXPECT_EQ (recorder.flashesFor (502), "queued download failed");
    EXPECT_EQ (recorder.flashesFor (501), "queued download finished");

    for (auto* name : { "a.fxp", "b.bin", "c.fxp" })
        EXPECT_EQ (crcOf (content.getChildFile ("Other/" + juce::String (name))), crcOf (source (name))) << name;

    EXPECT_EQ (content.getChildFile ("Presets").loadFileAsString(), "in the way");
    EXPECT_TRUE (partialFiles (content).isEmpty());
}

TEST_F (DownloadFaults, TheNextListIsFetchedWhileTheFilesBeforeItTransferForItsQueueEntryOnly)
{
    startWithNext ("b.bin");

    const auto listRequests = [this]
    {
        return requestsTo (*server, "/products/urls/3.1.11/mac/501/").size();
    };

    // Each round: b trickles, so the first download still transfers when the next one's list is asked for.
    const auto queueBoth = [&]
    {
        // Clears the requests of the round before, so listRequests counts from 0 again. The fault
        // is added after it, as the reset would take that away too.
        server->reset();
        recorder.messages.clear();
        server->addFault ("/files/content/b.bin", object ({ { "trickle", 30 }, { "rate", 10 } }));
        manager->download (productId, false);
        manager->download (501, false);

        // One request for 501's list while 500 has not ended can only be the one made ahead.
        ASSERT_TRUE (pumpUntil ([&]
            {
                return listRequests() == 1;
            },
            20000));
        EXPECT_FALSE (hasEnded (productId));
    };

    queueBoth();
    // The first download would trickle on for long, so it is cancelled to let the next one run.
    // That the list fetched ahead survives this is part of what is tested.
    manager->cancelDownload (productId, false);
    waitForDownloads ({ productId, 501 });

    // The next download took the list fetched for it and asked no more.
    EXPECT_EQ (recorder.flashesFor (501), "queued download finished");
    EXPECT_EQ (crcOf (target ("d.fxp")), crcOf (source ("d.fxp")));
    EXPECT_EQ (listRequests(), 1);

    // Queued again after its list was fetched, a product asks afresh.
    target ("d.fxp").deleteFile();
    // The first round installed the product and its file; both are undone so that the second round
    // has something to fetch.
    manager->getProduct (501).state = ProductState::updateAvailable;
    queueBoth();
    manager->cancelDownload (501, false);
    // A negative position means that the product is no longer queued. Queueing it again before
    // that would run into its old entry.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return hasEnded (501) && manager->getQueuePosition (501) < 0;
        }));
    // Removes the cancellation of 501 just seen, which waitForDownloads would otherwise take for
    // the end of the new entry.
    recorder.messages.clear();
    // Queued while the first download still runs, so that the new entry stands behind it just as
    // the old one did.
    manager->download (501, false);
    manager->cancelDownload (productId, false);
    waitForDownloads ({ productId, 501 });

    EXPECT_EQ (recorder.flashesFor (501), "queued download finished");
    EXPECT_TRUE (target ("d.fxp").existsAsFile());
    // The first request was made ahead for the entry that was then cancelled, the second for the
    // new entry. The old reply was not reused.
    EXPECT_EQ (listRequests(), 2);
    EXPECT_TRUE (partialFiles (content).isEmpty());
}

TEST_F (DownloadFaults, ADownloadWaitingForTheNextListEndsAtOnceWhenCancelled)
{
    startWithNext ("a.fxp");

    // The next product's list is held back far longer than the test waits.
    server->addFault ("/products/urls/3.1.11/mac/501/", object ({ { "delay", 60 }, { "times", 1 } }));
    manager->download (productId, false);
    manager->download (501, false);

    // Once a.fxp is in place and the list has been asked for, the first download has no file of
    // its own left and only the held-back list keeps it.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return target ("a.fxp").existsAsFile() && requestsTo (*server, "/products/urls/3.1.11/mac/501/").size() == 1;
        },
        20000));

    // The waiting product goes first, so that it cannot begin when the running one stops.
    manager->cancelDownload (501, false);
    manager->cancelDownload (productId, false);
    // The limit is much shorter than the delay of the list, so a job that sat the delay out would
    // fail the test here.
    waitForDownloads ({ productId, 501 }, 20000);

    EXPECT_EQ (recorder.flashesFor (501), "queued cancel");
    EXPECT_EQ (crcOf (target ("a.fxp")), crcOf (source ("a.fxp")));
}

// Half a list is no list: the product's own job asks again.
TEST_F (DownloadFaults, AListFetchedAheadThatDidNotArriveWholeIsAskedForAgain)
{
    // The two rows cut the early fetch short from either side: the server drops the connection, or
    // the job that fetches is cancelled. In both the product's own job has to notice that the list
    // is incomplete.
    struct HalfListCase
    {
        const char* what;
        const char* firstFile; // of the download before
        bool cancelFirst;      // the download before stops while the list arrives
    };

    const HalfListCase cases[] = {
        { "the connection dropped mid-body", "a.fxp", false },
        { "the download before cancelled mid-body", "b.bin", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startWithNext (c.firstFile);
        const juce::String listPath ("/products/urls/3.1.11/mac/501/");

        if (c.cancelFirst)
        {
            server->addFault ("/files/content/b.bin", object ({ { "trickle", 30 }, { "rate", 10 } }));
            // "times" is 1, so only the fetch ahead is slow and the second request gets the list
            // at full speed.
            server->addFault (listPath, object ({ { "trickle", 60 }, { "rate", 20 }, { "times", 1 } }));
        }
        else
        {
            server->addFault (listPath, object ({ { "cut", true }, { "times", 1 } }));
        }

        // Both are queued before the first job looks for the next entry.
        auto release = std::make_shared<juce::WaitableEvent>();
        // Downloads run on pool B. With it blocked, the first job cannot start between the two
        // calls and find no next entry whose list it could fetch.
        ProductManagerTestAccess::addToPoolB (*manager, new product_tests::PoolBlocker (release));
        manager->download (productId, false);
        manager->download (501, false);
        release->signal();

        if (c.cancelFirst)
        {
            // A second piece of the list has gone out: the first has arrived.
            ASSERT_TRUE (pumpUntil ([&]
                {
                    // Keeps the loop from asking the server's record without a pause.
                    juce::Thread::sleep (20);
                    const auto asked = requestsTo (*server, listPath);
                    // The list goes out in pieces of 20 bytes, so 40 sent means two pieces. By
                    // then the first one has reached the client, and the cancellation falls in the
                    // middle of the body.
                    return ! asked.isEmpty() && (int) asked[0]["bodySent"] >= 40;
                },
                30000));
            manager->cancelDownload (productId, false);
        }

        waitForDownloads ({ productId, 501 });

        EXPECT_EQ (recorder.flashesFor (productId), c.cancelFirst ? "queued download cancel" : "queued download finished");
        EXPECT_EQ (recorder.flashesFor (501), "queued download finished");
        // A single request would mean that half a list was used, and a third that one of the two
        // was repeated without need.
        EXPECT_EQ (requestsTo (*server, listPath).size(), 2) << "fetched ahead, then by its own job";
        EXPECT_EQ (crcOf (target ("d.fxp")), crcOf (source ("d.fxp")));

        // Resets for the next row. It removes the content folder too, which is therefore made
        // again, as the constructor did it for the first row.
        startAfresh();
        content.createDirectory();
    }
}

TEST_F (DownloadFaults, CancelStopsTheRunningAndTheWaitingDownload)
{
    start();
    addExpansion (501, "Waiting Expansion");

    // b trickles, so the first download is still running when it is cancelled.
    server->addFault ("/files/content/b.bin", object ({ { "trickle", 30 }, { "rate", 10 } }));

    manager->download (productId, false);
    manager->download (501, false);
    ASSERT_EQ (manager->getQueueSize(), 2);

    // Waits until a.fxp is complete and b.bin has been asked for, so that the cancellation meets
    // one finished and one unfinished file.
    ASSERT_TRUE (pumpUntil ([&]
        {
            juce::Thread::sleep (20);
            return requestsTo (*server, "/files/content/b.bin").size() > 0 && target ("a.fxp").existsAsFile();
        },
        30000));

    // The waiting download is cancelled before the running one, which would otherwise make room
    // for it. The second argument asks for the files to be removed as well.
    manager->cancelDownload (501, true);
    manager->cancelDownload (productId, true);
    waitForDownloads ({ productId, 501 }, 20000);

    // A first download asked to remove its files is uninstalled after it.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return recorder.flashesFor (productId).endsWith (" delete");
        }));

    EXPECT_EQ (recorder.flashesFor (productId), "queued download cancel delete");
    // The waiting product never began, so for it there is neither a "download" nor a "delete".
    EXPECT_EQ (recorder.flashesFor (501), "queued cancel");
    EXPECT_TRUE (recorder.errors.isEmpty());

    EXPECT_FALSE (target ("a.fxp").exists());
    EXPECT_FALSE (target ("b.bin").exists());
    // Cancelled and cleaned up, the product is back where it started, and the checks after it show
    // that no figures or running actions stay behind.
    EXPECT_EQ (manager->getProduct (productId).state.load(), ProductState::notInstalled);
    EXPECT_TRUE (partialFiles (content).isEmpty());
    EXPECT_EQ (manager->getDownloadStats().files, 0);
    EXPECT_EQ (manager->getProduct (productId).action.load(), product::Instance::ProdAction::none);
    EXPECT_EQ (manager->getProduct (501).action.load(), product::Instance::ProdAction::none);
}

TEST_F (DownloadFaults, ADownloadStoppedWithAllWorkIsNeitherRetriedNorReportedDone)
{
    start();
    server->addFault ("/files/content/b.bin", object ({ { "trickle", 30 }, { "rate", 10 } }));
    LogCapture log;

    manager->download (productId, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            juce::Thread::sleep (20);
            return requestsTo (*server, "/files/content/b.bin").size() > 0 && target ("a.fxp").existsAsFile();
        },
        30000));

    // As when the application quits: the pools' jobs are told to stop.
    manager->stopAll();

    // Exactly one attempt: a transfer that ends because the work is stopped must not count as a
    // failure worth another try.
    EXPECT_EQ (log.count ("Download Attempt", Quelm::LogLevel::info), 1) << log.lines().joinIntoString ("\n");
    EXPECT_FALSE (log.contains ("Download completed successfully")) << log.lines().joinIntoString ("\n");
    EXPECT_FALSE (target ("b.bin").exists());
}

// A disk slower than the network holds the downloader back: no more than
// the bound waits in memory, and nothing is written out of order.
TEST (FileWriter, WritesInOrderAndHoldsTheDownloaderBackWhenTheDiskFallsBehind)
{
    constexpr int files = 12;
    constexpr size_t fileSize = 1024 * 1024;
    using Writer = ProductManager::DownloadJob::FileWriter;
    // If all twelve files fitted within the bound, the downloader would never have to wait and the
    // test would show nothing.
    static_assert (Writer::maxWaitingBytes / fileSize < files);

    // The vector keeps its size from here on, because the writer hands back pointers into it and
    // their distance from the start gives the number of the file.
    std::vector<product::File> entries (files);
    std::vector<int> written;
    size_t bytesWritten = 0;
    // A manual-reset event: one signal opens it for good, so the writes after the first no longer
    // wait.
    juce::WaitableEvent diskFree { true };

    // Plays the part of a disk that stands still until the event is set. The order and the sum it
    // collects are read only after finish.
    Writer writer ([&] (Writer::Arrived& arrived)
        {
            diskFree.wait();
            written.push_back ((int) (arrived.entry - entries.data()));
            bytesWritten += arrived.bytes.size();
        });

    const std::vector<char> bytes (fileSize, 'x');
    // Counted on the downloader's thread and read on the test's, hence atomic. It rises only when
    // add has returned, so a downloader that is held back shows as a count that stands still.
    std::atomic<int> added { 0 };

    // The second function opens the disk, so that a test which ends early does not leave the
    // thread blocked in add.
    ScopedThread downloader (
        [&]
        {
            for (auto& entry : entries)
            {
                writer.add (entry, "/nowhere", juce::URL(), bytes.data(), bytes.size());
                ++added;
            }
        },
        [&]
        {
            diskFree.signal();
        });

    // The first file is with the disk; the rest wait until the bound is reached.
    const auto held = (int) (Writer::maxWaitingBytes / fileSize);
    // The file that the disk is working on still takes part of the bound. With a bound of 8 MiB,
    // for instance, 8 adds would return and the ninth would wait.
    EXPECT_TRUE (pumpUntil ([&]
        {
            return added.load() == held;
        },
        30000));
    // Reaching the number is not enough, as another add might be about to return. The pause gives
    // it time to show up before the count is checked again.
    juce::Thread::sleep (50);
    EXPECT_EQ (added.load(), held);

    // The order matters: the disk is freed so that the blocked add can return, the join makes sure
    // that nothing more is added, and only then is the writer asked to finish what it holds.
    diskFree.signal();
    downloader.join();
    writer.finish();

    std::vector<int> inOrder;
    for (int i = 0; i < files; ++i)
        inOrder.push_back (i);

    EXPECT_EQ (written, inOrder);
    EXPECT_EQ (bytesWritten, files * fileSize);
}

//==============================================================================
namespace
{
/** A plug-in product whose list holds one installer package. */
class DownloadPackages : public DownloadFixture
{
protected:
    // Appears as the text "700" in the catalogues of this fixture, which have to be changed with
    // it.
    static constexpr int productId = 700;

    DownloadPackages()
    {
        // The package is built for each test by the project's own builder, so checksum and size
        // are those of a real package. Its folder has to exist before the builder writes.
        packageSource = files.get().getChildFile ("packages/Tester_1.0.0.pkg");
        packageSource.getParentDirectory().createDirectory();

        platform::InstallerPackage::Builder builder ("Tester", "1.0.0");
        builder.addPluginFormat ("clap", { "Tester" }, 64);
        builder.writeTo (packageSource);
    }

    void start (juce::var listed)
    {
        // The list holds a single entry, given by the caller, who can alter it first. A test that
        // needs a second file builds its catalogue itself.
        const auto list = object ({ { "files", juce::Array<juce::var> { listed } } });
        startServer (object ({ { "fileLists", object ({ { "700", list } }) } }), files.get());

        // Name and version are those the package was built with, and the CLAP flag tells which
        // format to look for. The family is added before the product that belongs to it.
        auto data = makeData (productId, "TESTER", "main", "Tester");
        data.VERSION = "1.0.0";
        data.HAS_CLAP = true;
        manager->addFamily ("TESTER", false);
        addProduct (data);
    }

    static juce::var packageEntry()
    {
        return object ({ { "NAME", "$tmp$/Tester_1.0.0.pkg" }, { "SOURCE", "packages/Tester_1.0.0.pkg" } });
    }

    // Where "$tmp$/Tester_1.0.0.pkg" from the entry above ends up.
    juce::File packageTarget() const { return platform::Locations::temporaryFolder().getChildFile ("Tester_1.0.0.pkg"); }
    juce::File clapBundle() const { return platform::Locations::system ("/Library/Audio/Plug-Ins/CLAP/Tester.clap"); }

    testing_support::ScopedDirectLauncher launcher;
    juce::File packageSource;
};
} // namespace

TEST_F (DownloadPackages, APackageIsInstalledOnlyWhenItMatchesTheList)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::var&)> change;
    };

    // Each row changes one thing in an otherwise good entry: one bit of the checksum, one byte of
    // the size, or an address that is not encrypted.
    const Case refused[] = {
        { "wrong checksum", [this] (juce::var& e)
            {
                e.getDynamicObject()->setProperty ("CRC32C", (juce::int64) (crcOf (packageSource) ^ 0x100u));
            } },
        { "wrong size", [this] (juce::var& e)
            {
                e.getDynamicObject()->setProperty ("SIZE", packageSource.getSize() + 1);
            } },
        { "plain http", [] (juce::var& e)
            {
                e.getDynamicObject()->setProperty ("URL", "http://127.0.0.1:9/Tester_1.0.0.pkg");
            } },
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        // Builds everything new for each row, starting with the manager that uses the rest. The
        // content folder can stay, as a package goes to the temporary folder.
        manager.reset();
        server.reset();
        serverSettings.reset();
        recorder.clear();

        auto listed = packageEntry();
        c.change (listed);
        start (listed);
        runDownload (productId);

        EXPECT_EQ (recorder.flashesFor (productId), "queued download failed");
        // The package must not even be left in the temporary folder, where a later step could find
        // it and install it.
        EXPECT_FALSE (packageTarget().exists());
        EXPECT_FALSE (manager->isInstallerRunning());
        EXPECT_FALSE (clapBundle().exists());
    }

    // The package as listed goes to the installer, which puts the plug-in in place.
    manager.reset();
    server.reset();
    serverSettings.reset();
    recorder.clear();

    // The same product with an unchanged entry succeeds, which shows that the refusals above came
    // from the altered entries and not from the setup.
    start (packageEntry());
    runDownload (productId);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! manager->isInstallerRunning();
        },
        60000));

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    EXPECT_TRUE (recorder.messages.contains ("install:start:Tester 1.0.0"));
    EXPECT_TRUE (clapBundle().isDirectory());
}

TEST_F (DownloadPackages, APackageWaitingForItsInstallerIsNotRewrittenNorQueuedAgain)
{
    start (packageEntry());

    // An installer for the product waits with the package of an earlier download.
    ASSERT_TRUE (packageSource.copyFileTo (packageTarget()));
    // A time that no other file here has, so a rewritten package would show it as well as a new
    // inode.
    ASSERT_TRUE (packageTarget().setLastModificationTime (juce::Time (1000000000000)));
    const auto inode = inodeOf (packageTarget());

    manager->startInstaller (packageTarget().getFullPathName(), productId);
    ASSERT_TRUE (manager->isInstallerQueuedOrRunning (productId));

    // The installer's first question goes through the message loop, which this
    // thread does not run yet, so it stays waiting while the package arrives.
    manager->download (productId, false);
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    // The message loop is left alone on purpose and the progress is read directly, with a deadline
    // so that a stuck download ends the test. Running the loop here would let the installer start
    // too early.
    while (manager->getProduct (productId).progress.completion.load() < 1.0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    // The loop above may also have ended through its deadline, so the value is checked once more.
    ASSERT_EQ (manager->getProduct (productId).progress.completion.load(), 1.0);
    EXPECT_TRUE (manager->isInstallerQueuedOrRunning (productId));
    EXPECT_EQ (inodeOf (packageTarget()), inode);
    EXPECT_EQ (packageTarget().getLastModificationTime().toMilliseconds(), 1000000000000);

    // The waiting installer then installs that package, once.
    waitForDownloads ({ productId });
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! manager->isInstallerRunning();
        },
        60000));

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    // Exactly one start: the finished download found an installer already waiting for the product
    // and did not queue a second one.
    EXPECT_EQ (countOf (recorder.messages, "install:start:Tester 1.0.0"), 1);
    EXPECT_TRUE (clapBundle().isDirectory());
}

TEST_F (DownloadPackages, APlugInInstalledBeforeItsDownloadEndsIsFoundInstalled)
{
    // A second file is held back until the installer is done, so the
    // download is still running then however slow the machine.
    const auto slowSource = files.get().getChildFile ("content/Slow.fxp");
    // A small text file is enough, as the server holds it back entirely and its size plays no
    // part.
    slowSource.getParentDirectory().createDirectory();
    ASSERT_TRUE (slowSource.replaceWithText (juce::String::repeatedString ("x", 64)));

    // The package and the slow file are in one list: the package can be installed as soon as it
    // has arrived, while the other file keeps the download open.
    const auto catalogue = object ({ { "fileLists", object ({ { "700", object ({ { "files", juce::Array<juce::var> {
                                                                                                packageEntry(), object ({ { "NAME", "$tmp$/Slow.fxp" }, { "SOURCE", "content/Slow.fxp" } }) } } }) } }) } });
    startServer (catalogue, files.get());
    server->addFault ("/files/content/Slow.fxp", object ({ { "hold", true } }));

    // The same product as in start, written out because start lists one file only.
    auto data = makeData (productId, "TESTER", "main", "Tester");
    data.VERSION = "1.0.0";
    data.HAS_CLAP = true;
    manager->addFamily ("TESTER", false);
    addProduct (data);

    manager->download (productId, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return clapBundle().isDirectory() && ! manager->isInstallerQueuedOrRunning (productId);
        },
        60000));
    // The case the test is about: the plug-in is in place and its installer done, yet the download
    // is still running and the state has not changed.
    ASSERT_EQ (manager->getProduct (productId).action.load(), product::Instance::ProdAction::downloading);
    EXPECT_EQ (manager->getProduct (productId).state.load(), ProductState::notInstalled);

    // Asked directly, a check of a product that is downloading does nothing.
    manager->verifyProduct (productId, true, false);
    EXPECT_FALSE (manager->isQueuedForVerify (productId));
    EXPECT_EQ (manager->getProduct (productId).action.load(), product::Instance::ProdAction::downloading);

    // The installer's check waited for the download's end and runs on pool A
    // after it; nothing else makes the product installed.
    server->release();
    waitForDownloads ({ productId });
    // The state changes only with the check that follows the download, so waiting for the download
    // alone would be too early.
    EXPECT_TRUE (pumpUntil ([&]
        {
            const auto& product = manager->getProduct (productId);
            return product.isIdle() && product.state.load() == ProductState::installed;
        },
        30000));

    EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
    EXPECT_EQ (manager->getProduct (productId).state.load(), ProductState::installed);
}

//==============================================================================
namespace
{
/** A catalogue for the queue's rules; the server lists no files, so every
        job that gets to run ends quickly as failed. */
class DownloadQueueRules : public DownloadFixture
{
protected:
    // Product 10 requires 11, 12 and 99. Of these 12 is installed and 99 does not exist, so only
    // 11 can be queued with it. 14 is in development and 15 belongs to another family, which
    // leaves 11 and 13 as the expansions to offer.
    void SetUp() override
    {
        startServer (object ({}), files.get());

        auto main = makeData (10, "PELORIN", "main", "Pelorin");
        main.ARDENO_REQUIREMENTS = { 11, 12, 99 };
        addProduct (main);

        for (auto [id, name] : { std::pair { 11, "Eleven" }, { 12, "Twelve" }, { 13, "Thirteen" }, { 14, "Fourteen" } })
            addExpansion (id, name);

        auto other = makeData (15, "BRENMAR", "exp", "Other Family");
        addProduct (other);

        // Changed after the products were added, because addProduct puts each one to not
        // installed.
        manager->getProduct (11).data.ARDENO_PARENTS = { 10 };
        manager->getProduct (12).state = ProductState::installed;
        manager->getProduct (14).data.inDevelopment = true;

        // Different sizes, so that a sum shows which products went into it: 1000 is 11 alone, 4000
        // is 11 and 13.
        withTotal (11, 1000);
        withTotal (13, 3000);
    }

    // Replaces the list with one of a single file, so that a product's size is known without a
    // server. A second call for the same product takes the place of the first.
    void withTotal (int id, juce::int64 total)
    {
        auto list = std::make_shared<product::FileList>();
        list->addFile ("$pelorin$/Samples/" + juce::String (id) + ".plrs", total, 1u, {});
        list->totalLength = total;
        manager->getProduct (id).replaceFileList (list);
    }

    juce::Array<int> queued() const
    {
        juce::Array<int> ids;
        for (auto id : { 10, 11, 12, 13, 14, 15 })
            if (manager->getQueuePosition (id) >= 0)
                ids.add (id);

        // The products are collected by id and then put in the order of the queue, so a comparison
        // covers both who is queued and in which order.
        std::sort (ids.begin(), ids.end(), [this] (int a, int b)
            {
                return manager->getQueuePosition (a) < manager->getQueuePosition (b);
            });
        return ids;
    }

    void drain()
    {
        // Jobs that already run need a moment to end, so the loop goes on for its full 300 ms
        // before the queue is checked.
        manager->cancelAllDownloads (false);
        pumpUntil ([]
            {
                return false;
            },
            300);
        EXPECT_EQ (manager->getQueueSize(), 0);
    }
};
} // namespace

TEST_F (DownloadQueueRules, QueuesWhatCanBeDownloadedOnceWithItsRequirementsOrExpansions)
{
    // Installed products and unknown ids queue nothing.
    manager->getProduct (10).state = ProductState::installed;
    manager->download (10, false);
    manager->download (99, false);
    EXPECT_EQ (manager->getQueueSize(), 0);

    // A product with its requirements that can be downloaded, in list order, each once.
    manager->getProduct (10).state = ProductState::updateAvailable;
    // 11 with 1000 bytes and 13 with 3000. 12 is installed, 14 is in development and 15 is of
    // another family, so they add nothing.
    EXPECT_EQ (manager->getMissingExpansions (10).count, 2);
    EXPECT_EQ (manager->getMissingExpansions (10).bytes, 4000);

    // Three calls ask for 10 twice and for 11 twice, once as a requirement and once by itself, but
    // each may have one entry only.
    manager->download (10, false);
    manager->download (10, false);
    manager->download (11, false);
    EXPECT_EQ (queued(), juce::Array<int> ({ 10, 11 }));
    EXPECT_EQ (manager->getQueuePosition (13), -1);
    EXPECT_TRUE (manager->hasDownloadsQueued());
    // 11 is queued now and no longer counts as missing, which leaves 13.
    EXPECT_EQ (manager->getMissingExpansions (10).count, 1);

    // Stopping all tells the views the queue is empty before anything is cancelled.
    recorder.clear();
    drain();
    ASSERT_FALSE (recorder.queueSizes.isEmpty());
    // Not just the final size but the first one reported has to be 0: counting down entry by entry
    // would show the views a queue that is about to vanish.
    EXPECT_EQ (recorder.queueSizes.getFirst(), 0);
    EXPECT_EQ (recorder.flashesFor (11).fromLastOccurrenceOf (" ", false, false), "cancel");

    // With its expansions: those of its family that are missing and released.
    manager->download (10, true);
    EXPECT_EQ (queued(), juce::Array<int> ({ 10, 11, 13 }));
    drain();
}

TEST_F (DownloadQueueRules, AVerificationEntryKeepsADownloadOut)
{
    // The last argument marks the entry as a verification, as the checks below show. It is put
    // into the queue directly, so no job runs for it.
    ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (13), true);
    manager->download (13, false);

    EXPECT_EQ (manager->getQueueSize(), 1);
    EXPECT_TRUE (manager->isQueuedForVerify (13));
    EXPECT_FALSE (manager->hasDownloadsQueued());
    manager->cancelAllDownloads (false);
}

TEST_F (DownloadQueueRules, ALookAtWhatWasQueuedSinceTheLastFindsOnlyNewEntriesStillQueued)
{
    const auto add = [this] (int id)
    {
        ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (id), true);
    };
    const auto remove = [this] (int id)
    {
        ProductManagerTestAccess::removeQueueEntry (*manager, id, true);
    };

    // The number is both input and result: each look starts after the last entry that it has seen
    // and moves the mark forward.
    juce::int64 seen = 0;
    EXPECT_TRUE (manager->takeProductsQueuedSince (seen).isEmpty());

    add (13);
    add (11);
    EXPECT_EQ (manager->takeProductsQueuedSince (seen), juce::Array<int> ({ 13, 11 }));
    EXPECT_TRUE (manager->takeProductsQueuedSince (seen).isEmpty());

    // An old entry leaving is nothing new; a new one gone before the look is not seen.
    remove (13);
    add (15);
    add (14);
    remove (15);
    add (13);
    EXPECT_EQ (manager->takeProductsQueuedSince (seen), juce::Array<int> ({ 14, 13 }));
    EXPECT_TRUE (manager->takeProductsQueuedSince (seen).isEmpty());

    // A look from the start sees the whole queue.
    juce::int64 fromStart = 0;
    EXPECT_EQ (manager->takeProductsQueuedSince (fromStart), juce::Array<int> ({ 11, 14, 13 }));
    manager->cancelAllDownloads (false);
}

TEST_F (DownloadQueueRules, AFamilyQueuedAtOnceCountsTheSpaceOfTheExpansionsQueuedBeforeEach)
{
    // The library folder may not exist yet, so the nearest folder above it that does is asked for
    // the free space. The root is its own parent, and the second condition ends the loop there.
    auto folder = juce::File (manager->getContentFolder ("PELORIN"));
    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    // Each expansion alone fits in three fifths of the drive, the two together do not.
    const auto share = folder.getBytesFreeOnVolume() / 5 * 3;
    ASSERT_GT (share, 0);
    withTotal (11, share);
    withTotal (13, share);

    manager->download (10, true);
    const auto ids = queued();
    // Which of the two expansions gets the space is left open; only one of them may.
    EXPECT_EQ (ids.size(), 2) << "the plug-in and one expansion";
    EXPECT_TRUE (ids.contains (10));
    ASSERT_EQ (recorder.errors.size(), 1);
    EXPECT_TRUE (recorder.errors[0].startsWith ("Insufficent free space on content drive. ")) << recorder.errors[0];
    drain();
}

TEST_F (DownloadQueueRules, InstallerAndUninstallQueries)
{
    auto list = std::make_shared<product::FileList>();
    // The extension is in capitals, so the query has to recognise a package whatever the case of
    // its name.
    list->addFile ("$tmp$/Pelorin.PKG", 10, 1u, {});
    manager->getProduct (10).replaceFileList (list);

    // Having a package in its list is not enough: the product also has to be queued, as the check
    // after the download call shows.
    EXPECT_FALSE (manager->isInstallerQueued());
    manager->download (10, false);
    EXPECT_TRUE (manager->isInstallerQueued());
    drain();

    // An expansion whose instrument is installed stays; one without parents may go.
    manager->getProduct (10).state = ProductState::installed;
    // 11 has 10 as its parent, so it is held while 10 is installed and free once 10 is gone.
    manager->getProduct (11).state = ProductState::installed;
    EXPECT_FALSE (manager->canUninstall (11));
    manager->getProduct (10).state = ProductState::notInstalled;
    EXPECT_TRUE (manager->canUninstall (11));
    // 13 is not installed and 99 was never added; for both the answer is no.
    EXPECT_FALSE (manager->canUninstall (13));
    EXPECT_FALSE (manager->canUninstall (99));

    // Each product counts with the share of its bytes that is present.
    manager->getProduct (11).progress.completion = 0.5;
    manager->getProduct (13).progress.completion = 1.0;
    EXPECT_EQ (manager->getFamilySize ("PELORIN"), 500 + 3000);
    EXPECT_EQ (manager->getFamilySize ("Pelorin"), 500 + 3000); // as the views name the family
}

TEST_F (DownloadQueueRules, ABatchThatOnlyFailedLeavesNoFiguresBehind)
{
    manager->setNotifications (false);

    // The server has no file list for it, so the download fails.
    manager->download (11, false);
    // Counted as soon as it is queued, before the message loop runs, so the zero below shows that
    // the figure was taken back.
    EXPECT_EQ (manager->getDownloadStats().files, 1);
    waitForDownloads ({ 11 });

    EXPECT_EQ (recorder.flashesFor (11), "queued download failed");
    EXPECT_EQ (manager->getDownloadStats().files, 0);
    EXPECT_EQ (manager->getDownloadStats().totalBytes, 0);
    // The batch that failed is closed, and what is queued next counts as a new one.
    EXPECT_EQ (ProductManagerTestAccess::batchNumber (*manager), 2);
}

//==============================================================================
namespace
{
/** A private folder of the user's, with a file of a listed name and one of
    its own, each entry with its mode and content. */
juce::StringArray downloadLinkFolderState (const juce::File& folder)
{
    // Turns the folder into sorted lines that can be compared before and after a download. A file
    // with mode 0600 gives "a.fxp 180" and its checksum, as the mode is written in hexadecimal.
    // lstat describes the entry itself, so a link put in place of a file would show.
    juce::StringArray entries;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        struct stat info
        {
        };
        ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info);
        entries.add (entry.getFile().getFileName() + " " + juce::String::toHexString ((int) (info.st_mode & 07777)) + " "
                     + juce::String (crcOf (entry.getFile())));
    }

    // Nothing was even tried there: a name made and removed again changes it.
    struct stat own
    {
    };
    ::stat (folder.getFullPathName().toRawUTF8(), &own);
    // Down to the nanosecond, since a name made and removed again within the same second would
    // otherwise go unseen.
    entries.add ("folder changed " + juce::String ((juce::int64) own.st_mtim.tv_sec) + "." + juce::String ((juce::int64) own.st_mtim.tv_nsec));

    // The order in which a directory lists its entries is not fixed, so two equal states could
    // differ without the sorting.
    entries.sort (false);
    return entries;
}

// The flags combine: linkOfAnotherUser hands whatever stands at the name to the other user, so
// together with folderOfAnotherUser it gives that user a real folder instead of a link.
struct DownloadLinkCase
{
    const char* what;
    // In a folder with the sticky bit (01777) only an entry's owner, the folder's owner or root
    // can remove or rename the entry. In one with mode 0777 anybody who can write there can, so
    // even the user's own link may have been put there by somebody else.
    mode_t libraryMode;
    bool linkOfAnotherUser;
    const char* refusal;              // empty: the link is followed
    bool folderOfAnotherUser = false; // a folder of theirs at the name, no link
    bool targetMissing = false;       // the link leads to a drive that is not mounted
};

const DownloadLinkCase downloadLinkCases[] = {
    { "another user's link in the sticky library folder", 01777, true, "is a link of another user (nobody)" },
    { "the user's own link in a library folder open to all without the sticky bit", 0777, false,
        "is a link in a folder that other users can write" },
    { "the user's own link in the sticky library folder", 01777, false, "" },
    { "another user's folder in the sticky library folder", 01777, true, "is another user's (nobody)", true },
    { "the user's own link to a drive that is not mounted", 01777, false, "is a link whose target does not exist", false, true },
};
} // namespace

TEST_F (DownloadFaults, AMissingContentFolderClaimedByALinkIsNeitherWrittenThroughNorReplaced)
{
    // Handing files to another account and starting as this one is not possible everywhere, so the
    // test is skipped where the helper gives a reason.
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // Four folders with the products 510 to 513. The rules have to hold for each folder, whichever
    // kind of content it takes.
    const juce::StringArray kinds { "Skins", "Presets", "Samples", "NKS" };
    // The counted pointer keeps the object alive while it is filled. The var made from it further
    // down shares the object and does not copy it.
    juce::DynamicObject::Ptr lists = new juce::DynamicObject();

    for (int i = 0; i < kinds.size(); ++i)
    {
        juce::Array<juce::var> entries;
        for (auto* name : { "a.fxp", "c.fxp" })
            entries.add (object ({ { "NAME", "$pelorin$/" + kinds[i] + "/" + name }, { "SOURCE", "content/" + juce::String (name) } }));
        lists->setProperty (juce::String (510 + i), object ({ { "files", entries } }));
    }

    startServer (object ({ { "fileLists", juce::var (lists.get()) } }), files.get());

    for (int i = 0; i < kinds.size(); ++i)
        addExpansion (510 + i, kinds[i] + " Expansion");

    // Five cases with four folders give twenty downloads over one server and one manager. What
    // changes from one to the next is the library, which is built again each time.
    for (const auto& c : downloadLinkCases)
    {
        for (int i = 0; i < kinds.size(); ++i)
        {
            const auto& kind = kinds[i];
            const auto id = 510 + i;
            SCOPED_TRACE (juce::String (c.what) + ", " + kind);

            content.deleteRecursively();
            ASSERT_TRUE (content.createDirectory());
            // chmod sets the mode exactly, whereas a mode given at creation would lose bits to the
            // process's mask.
            ASSERT_EQ (::chmod (content.getFullPathName().toRawUTF8(), c.libraryMode), 0);

            // Lies outside the library and can be reached only through the link, so any change in
            // it came through there.
            const auto mine = root.get().getChildFile ("Private " + kind);
            mine.deleteRecursively();
            ASSERT_TRUE (mine.createDirectory());
            ASSERT_TRUE (mine.getChildFile ("a.fxp").replaceWithText ("the user's own a.fxp"));
            ASSERT_TRUE (mine.getChildFile ("notes.txt").replaceWithText ("the user's notes"));
            ::chmod (mine.getChildFile ("a.fxp").getFullPathName().toRawUTF8(), 0600);
            ::chmod (mine.getFullPathName().toRawUTF8(), 0700);
            // Taken after the content and the modes are set, since those steps change the folder
            // themselves.
            const auto before = downloadLinkFolderState (mine);

            const auto link = content.getChildFile (kind);
            const auto unmounted = root.get().getChildFile ("Unmounted drive");
            if (c.folderOfAnotherUser)
            {
                ASSERT_TRUE (link.createDirectory());
                ASSERT_EQ (::chmod (link.getFullPathName().toRawUTF8(), 0777), 0);
            }
            else
            {
                const auto target = c.targetMissing ? unmounted.getChildFile (kind) : mine;
                ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
            }
            if (c.linkOfAnotherUser)
            {
                // lchown changes the entry itself. chown would follow the link and hand over the
                // private folder behind it.
                ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), nobody.uid(), nobody.gid()), 0);
            }

            recorder.messages.clear();
            // The case before may have left the product installed, and an installed one would not
            // be queued.
            manager->getProduct (id).state = ProductState::notInstalled;
            const LogCapture log;
            runDownload (id);

            if (juce::String (c.refusal).isEmpty())
            {
                EXPECT_EQ (recorder.flashesFor (id), "queued download finished");
                // The link is followed here, so the user's a.fxp is replaced by the listed one.
                // The comparison with the earlier state further down therefore does not apply, and
                // the loop goes on.
                EXPECT_EQ (crcOf (mine.getChildFile ("a.fxp")), crcOf (source ("a.fxp")));
                continue;
            }

            EXPECT_EQ (downloadLinkFolderState (mine), before);
            EXPECT_EQ (recorder.flashesFor (id), "queued download failed");
            // For the first case and "Skins" this gives ("Skins" is a link of another user
            // (nobody)) after the path, so the message names the folder and the reason.
            const auto refusal = " (\"" + kind + "\" " + c.refusal + ")";
            // Either of the two files may be the first to be refused, so the line of one is
            // enough.
            EXPECT_TRUE (log.contains ("Write failed: " + link.getChildFile ("a.fxp").getFullPathName() + refusal)
                         || log.contains ("Write failed: " + link.getChildFile ("c.fxp").getFullPathName() + refusal))
                << log.lines().joinIntoString ("\n");
            EXPECT_TRUE (temporaryFiles (mine).isEmpty());
            // Looked at only where the name is a real folder. Where it is a link, listing it would
            // show the private folder or nothing.
            EXPECT_TRUE (! c.folderOfAnotherUser || link.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
            // The link's missing target must not be created, as it would then fill the disk that
            // the drive is normally mounted over.
            EXPECT_FALSE (unmounted.exists());
        }
    }
}

//==============================================================================
// A library on a drive of its own is held by the job from its start to its
// end: a drive that goes meanwhile fails the product naming it, nothing is
// made on the disk below its empty mount point, and its record stays. A
// library renamed on a drive still there is said to be moved, not away.

namespace
{
// Each row names the step at which the drive goes and how. refusal is what the attempt itself has
// to return: 0 when it succeeds, EBUSY when the system keeps the drive because the job holds it.
struct DownloadHeldDriveCase
{
    const char* what;
    const char* step;        // where the drive is unmounted
    int flags;               // umount2's
    int refusal;             // the unmount's errno
    const char* flashes;     // "failed" among them: the product fails naming the drive
    const char* fetchedBack; // what the next download fetches with the drive back
    bool renamed = false;    // the library is renamed on its drive instead
};

// Before the hold a plain unmount succeeds and the job fails without having begun, so both files
// are still missing afterwards. During the hold it gives EBUSY and the download finishes.
// MNT_DETACH takes the drive out of the folder tree but leaves it usable to whoever holds it, so
// the files still arrive on it, the product fails, and nothing is left to fetch once it is back.
const DownloadHeldDriveCase downloadHeldDriveCases[] = {
    { "unmounted as the job starts", "download-before-hold", 0, 0, "queued failed", "a.fxp c.fxp" },
    { "unmounted while the job holds the library", "download-file-in-place", 0, EBUSY, "queued download finished", "" },
    { "detached lazily while the job holds the library", "download-file-in-place", MNT_DETACH, 0, "queued download failed", "" },
    { "renamed on its drive while the job holds the library", "download-file-in-place", 0, 0, "queued download failed", "", true },
};

// Reduces the requests for files to their bare names in sorted order, so a round can be compared
// with one text such as "a.fxp c.fxp". An empty text means that no file was asked for.
juce::String downloadHeldDriveFetches (const ContentServer& server)
{
    juce::StringArray fetched;
    for (const auto& request : server.requests())
        if (const auto path = request["path"].toString(); path.startsWith ("/files/"))
            fetched.add (path.fromLastOccurrenceOf ("/", false, false));
    fetched.sort (false);
    return fetched.joinIntoString (" ");
}
} // namespace

TEST_F (DownloadFaults, ADriveUnmountedWhileTheJobRunsFailsTheProductAndNothingIsMadeOnTheDiskBelow)
{
    const auto drive = root.get().getChildFile ("Drives/studio");
    ScopedBoundDrive studio (files.get().getChildFile ("studio store"), drive, "size=16m");
    if (studio.whyNot().isNotEmpty())
        GTEST_SKIP() << studio.whyNot();
    // Mounted before the library is made, so that the library lies on the drive and not on the
    // disk below the mount point.
    ASSERT_TRUE (studio.plug());

    const auto noFstab = files.get().getChildFile ("fstab");
    ASSERT_TRUE (noFstab.replaceWithText (""));
    // The drives are looked up in these tables instead of the machine's own: the real mounts, an
    // empty fstab and a folder that does not exist. Drives configured on the machine thus have no
    // influence.
    const ScopedDriveTables tables ({ juce::File ("/proc/self/mounts"), noFstab, files.get().getChildFile ("no removable drives") });

    start();
    const auto library = drive.getChildFile ("Pelorin library");
    ASSERT_TRUE (library.createDirectory());
    // start has pointed the placeholder at the fixture's content folder, so it is moved to the
    // library on the drive afterwards. The drive is recorded for that same path, which is how its
    // absence can be told later.
    manager->placeholders["$pelorin$"] = library.getFullPathName();
    manager->recordLibraryDrive (library);
    ASSERT_EQ (platform::DrivePresence::getRecordedDrives()[library.getFullPathName()], drive.getFullPathName());

    const auto moved = drive.getChildFile ("Pelorin library moved");
    const auto named = "the drive of " + library.getFullPathName() + " is not connected (" + drive.getFullPathName() + " is not mounted)";

    for (const auto& c : downloadHeldDriveCases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (studio.plug());

        // The library whole, then two of its files lost.
        manager->getProduct (productId).state = ProductState::updateAvailable;
        // Completes the library first, so that each row begins alike. b.bin then stays in place,
        // and the deleted a.fxp and c.fxp are what the next download has to fetch.
        runDownload (productId);
        for (auto* name : { "a.fxp", "c.fxp" })
            ASSERT_TRUE (library.getChildFile ("Presets/" + juce::String (name)).deleteFile());

        // -1 means that the step was not reached. A step that never comes would leave it so and
        // fail the comparison with refusal below.
        int unmounted = -1;
        recorder.clear();
        server->reset();
        {
            // The hook acts on the first time its step is reached and ignores the rest, as a step
            // is reported for more than one file. It ends with this block, so the later downloads
            // of the round run undisturbed.
            const ScopedRaceHook hook ([&] (const char* step, const juce::String&)
                {
                    if (juce::String (step) != c.step || unmounted >= 0)
                        return;
                    if (c.renamed)
                        unmounted = library.moveFileTo (moved) ? 0 : EIO;
                    else
                        unmounted = studio.unplug (c.flags);
                });
            manager->getProduct (productId).state = ProductState::updateAvailable;
            runDownload (productId);
        }

        EXPECT_EQ (unmounted, c.refusal);
        EXPECT_EQ (recorder.flashesFor (productId), c.flashes);

        // The system refused the unmount, so the drive never went away: no error is reported, and
        // both missing files were fetched as usual.
        if (c.refusal != 0)
        {
            EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
            EXPECT_EQ (downloadHeldDriveFetches (*server), "a.fxp c.fxp");
            continue;
        }

        // Renamed, it is no drive that is away.
        EXPECT_EQ (recorder.errors,
            juce::StringArray ({ "Test Expansion was not installed: "
                                 + (c.renamed ? library.getFullPathName()
                                                    + " was moved or replaced while it was in use. Choose the library "
                                                      "folder for PELORIN in the settings, then install it again."
                                              : named + ". Connect the drive, or choose another library folder for PELORIN in the settings.") }));
        // With the drive gone its mount point has to be empty, since anything there would lie on
        // the disk below. After the renaming the drive still holds one entry, the moved library,
        // and no new folder under the old name.
        EXPECT_EQ (drive.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), c.renamed ? 1 : 0);
        EXPECT_FALSE (library.exists());
        // The record has to outlive the failure, because it is what tells a drive that is away
        // from a library that never existed.
        EXPECT_EQ (settings.get<juce::var> ("/library_drives", {})[juce::Identifier (library.getFullPathName())].toString(),
            drive.getFullPathName());
        // In the renamed case the drive is still mounted, so the library's drive counts as present
        // although the folder has moved.
        EXPECT_EQ (platform::DrivePresence::isPresent (library.getFullPathName()), c.renamed);

        // Back with what it holds: only what is still missing is fetched.
        ASSERT_TRUE (c.renamed ? moved.moveFileTo (library) : studio.plug());
        recorder.clear();
        server->reset();
        manager->getProduct (productId).state = ProductState::updateAvailable;
        runDownload (productId);
        EXPECT_EQ (recorder.flashesFor (productId), "queued download finished");
        // Files that reached the drive before it went are found again and not fetched a second
        // time.
        EXPECT_EQ (downloadHeldDriveFetches (*server), c.fetchedBack);

        for (auto* name : { "a.fxp", "b.bin", "c.fxp" })
            EXPECT_EQ (crcOf (library.getChildFile ("Presets/" + juce::String (name))), crcOf (source (name))) << name;
    }
}

//==============================================================================
// A family whose settings another user claimed, and whose default library
// that user has not made yet: this user's download neither makes it nor
// fills it, and says why.

TEST_F (DownloadFaults, TheMissingLibraryOfAnotherUsersFamilyIsNeitherMadeNorFilled)
{
    // The claim needs a real second account, so the test is skipped where the helper gives a
    // reason.
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const juce::String family ("Brenmar");
    // The claim has to stand before the manager hears of the family, since the owner of the
    // family's settings decides whose library it is.
    product_tests::prepareSharedRoot (root.get());
    product_tests::claimFamilyAs (other, family);

    // The file uses the family's own placeholder, so its place depends on the library that the
    // settings choose.
    const juce::Array<juce::var> entries { object ({ { "NAME", "$brenmar$/Presets/a.fxp" }, { "SOURCE", "content/a.fxp" } }) };
    startServer (object ({ { "fileLists", object ({ { "520", object ({ { "files", entries } }) } }) } }), files.get());
    manager->addFamily (family, true);
    addProduct (makeData (520, family, "exp", "Brenmar Expansion"));

    const juce::File library (manager->getContentFolder (family));
    // Shows that the default location is in use and that nothing has made the folder yet;
    // otherwise the same check after the download would prove nothing.
    ASSERT_EQ (library, platform::Locations::system ("/Library/Audio/Presets/Quelm").getChildFile ("Brenmar library"));
    ASSERT_FALSE (library.exists());

    runDownload (520);

    // There is no "download" among the flashes: the product fails before any transfer begins,
    // which the empty list of fetched files confirms.
    EXPECT_EQ (recorder.flashesFor (520), "queued failed");
    EXPECT_FALSE (library.exists());
    EXPECT_EQ (downloadHeldDriveFetches (*server), "");

    // Beside the same line from the first run's check of the folders.
    const auto settingsFile = ProductManager::getFamilySettingsFile (family);
    // The whole sentence is compared, with the library's path, the settings file that was claimed,
    // its owner's login and the setting to change, so the user learns the reason as well as the
    // way out.
    const auto line = "Brenmar Expansion was not installed: the library folder " + library.getFullPathName()
                      + " of Brenmar is not this user's to use: the settings that choose it (" + settingsFile.getFullPathName()
                      + ") belong to the user " + other.login()
                      + ", and the library they choose serves that user alone. Choose a library folder of this user's own for "
                        "Brenmar in the settings page (without a window: write its path at \"library_folders/brenmar\" in "
                      + settings.getFile().getFullPathName() + "), then run again.";
    EXPECT_TRUE (recorder.errors.contains (line)) << recorder.errors.joinIntoString ("\n");
}
