#include <gtest/gtest.h>

#include "products/PelorinFactoryPresets.h"
#include "support/Crc32c.h"
#include "support/JsonFile.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/app/HeldApplicationStandIn.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/ScopedBoundDrive.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/UnprivilegedUser.h"

#include <arpa/inet.h>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The built application, run unattended from the command line against the
// local servers, as a script on a machine without a screen would run it.

namespace
{
using app_tests::ApplicationProcess;
using namespace testing_support;

using demo_catalogue::demoPassword;
using demo_catalogue::demoUser;

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

/** The process's arguments as "ps" shows them to every user of the machine. */
std::vector<std::string> unattendedShownArguments (pid_t pid)
{
    juce::MemoryBlock bytes;
    juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (bytes);
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    std::vector<std::string> arguments;

    for (size_t start = 0; start < text.size();)
    {
        const auto end = text.find ('\0', start);
        arguments.push_back (text.substr (start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }

    return arguments;
}

/** A listening socket on loopback where an X server would listen: a program
    told to use it as its display connects and then waits for the server's
    first reply, which never comes. */
class UnattendedSilentDisplay
{
public:
    UnattendedSilentDisplay()
    {
        socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);

        // Any free port above the first display's serves: the display number is the difference.
        if (socket >= 0 && ::bind (socket, reinterpret_cast<sockaddr*> (&address), size) == 0 && ::listen (socket, 4) == 0
            && ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &size) == 0 && ntohs (address.sin_port) > 6000)
            display = "127.0.0.1:" + std::to_string (ntohs (address.sin_port) - 6000);
    }

    ~UnattendedSilentDisplay()
    {
        if (socket >= 0)
            ::close (socket);
    }

    /** "host:number" for DISPLAY; empty when no socket could be made. */
    const std::string& name() const { return display; }

    bool hasCaller() const
    {
        pollfd waiting { socket, POLLIN, 0 };
        return ::poll (&waiting, 1, 0) == 1;
    }

private:
    int socket = -1;
    std::string display;
};

/** The text of the run's last "Unattended install: " line. */
juce::String unattendedClosingLine (const juce::String& output)
{
    return output.fromLastOccurrenceOf ("Unattended install: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
}

/** The remembered state of each product, as the run's state file holds it. */
std::map<int, juce::String> unattendedSavedStates (const juce::File& rootFolder)
{
    std::map<int, juce::String> states;

    for (const auto& file : rootFolder.findChildFiles (juce::File::findFiles, true, "lastKnownState.json"))
        if (const auto saved = juce::JSON::parse (file.loadFileAsString()); saved.isArray())
            for (const auto& element : *saved.getArray())
                states[(int) element["id"]] = juce::JSON::toString (element, true);

    return states;
}

class UnattendedInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        catalogue = demo_catalogue::make (demo.get(), {}, demoPassword);
        ASSERT_TRUE (catalogue.isObject());

        // The files come over HTTP/2 from nghttpd, as from the content network.
        files = std::make_unique<Http2FileServer> (demo / "static");
        catalogue.getDynamicObject()->setProperty ("fileBase", files->url());
        server = std::make_unique<ContentServer> (catalogue, demo / "static");

        // An administrator launcher that, like a prompt nobody answers, waits
        // for as long as the application lives: a run that asks shows as a
        // time-out of the test's own bound. Reachable for an unprivileged user.
        ::chmod (tools.get().getFullPathName().toRawUTF8(), 0755);
        ASSERT_TRUE ((tools / "marks").createDirectory());
        ::chmod ((tools / "marks").getFullPathName().toRawUTF8(), 0777);
        const auto launcher = tools / "pkexec";
        ASSERT_TRUE (launcher.replaceWithText ("#!/bin/sh\necho \"$*\" >> '" + askedMark().getFullPathName()
                                               + "'\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n"));
        ::chmod (launcher.getFullPathName().toRawUTF8(), 0755);
    }

    void TearDown() override
    {
        EXPECT_FALSE (askedMark().exists()) << "administrator rights were asked for: " << askedMark().loadFileAsString();
    }

    juce::File askedMark() const { return tools / "marks/asked"; }

    std::map<std::string, std::string> environment (const juce::String& serverUrl, const juce::File& rootFolder,
        const juce::File& caFile) const
    {
        return { { "QUELM_ROOT", rootFolder.getFullPathName().toStdString() },
            { "QUELM_SERVER_URL", serverUrl.toStdString() },
            { "QUELM_ACCOUNT_URL", serverUrl.toStdString() },
            { "QUELM_EXTRA_CA", caFile.getFullPathName().toStdString() },
            { "PATH", tools.get().getFullPathName().toStdString() + ":/usr/local/bin:/usr/bin:/bin" },
            { "DISPLAY", "" } };
    }

    std::map<std::string, std::string> environment (const juce::String& serverUrl) const
    {
        return environment (serverUrl, root.get(), TestCertificates::get().caFile);
    }

    ApplicationProcess::Result install (const juce::String& user, const juce::String& password, int timeoutMs = 120000)
    {
        return ApplicationProcess::run ({ "--install_all", "--username", user, "--password", password },
            environment (server->url()), timeoutMs);
    }

    /** The flagship's shared settings name this library, as a user who chose it wrote them. */
    void chooseFlagshipLibrary (const juce::File& library)
    {
        const auto settings = root / "Users/Shared/Quelm/pelorin/settings.json";
        ASSERT_TRUE (settings.getParentDirectory().createDirectory());
        ASSERT_TRUE (settings.replaceWithText ("{ \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + " }"));
    }

    /** A run by a user without administrator rights: this one when it is
        not root, else "nobody" in a root folder of its own, with
        prepare (the new root folder) called first. */
    struct Unprivileged
    {
        std::unique_ptr<UnprivilegedUser> nobody;
        juce::File rootFolder;
        juce::StringArray prefix;
        juce::File caFile;
    };

    bool makeUnprivileged (Unprivileged& u)
    {
        if (! runsAsRoot())
        {
            u.rootFolder = root.get();
            u.caFile = TestCertificates::get().caFile;
            return true;
        }

        u.nobody = std::make_unique<UnprivilegedUser>();

        if (u.nobody->whyNot().isNotEmpty())
            return false;

        u.rootFolder = u.nobody->getHome().getChildFile ("root");
        u.caFile = u.nobody->getHome().getChildFile ("ca.pem");
        TestCertificates::get().caFile.copyFileTo (u.caFile);
        ::chmod (u.caFile.getFullPathName().toRawUTF8(), 0644);
        u.prefix = u.nobody->command();
        return true;
    }

    ApplicationProcess::Result installUnprivileged (const Unprivileged& u, int timeoutMs = 120000)
    {
        return ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url(), u.rootFolder, u.caFile), timeoutMs, u.prefix);
    }

    /** As root: a folder of nobody's root folder that root owns, so that
        nobody can neither write it nor change that (its parents are
        nobody's). */
    static bool makeFolderNobodyCannotWrite (const Unprivileged& u, const juce::String& relativePath)
    {
        if (u.nobody == nullptr)
            return false;

        struct stat home
        {
        };
        if (::stat (u.nobody->getHome().getFullPathName().toRawUTF8(), &home) != 0)
            return false;

        const auto folder = u.rootFolder.getChildFile (relativePath);

        for (auto parent = folder.getParentDirectory();; parent = parent.getParentDirectory())
        {
            parent.createDirectory();
            ::chown (parent.getFullPathName().toRawUTF8(), home.st_uid, home.st_gid);

            if (parent == u.rootFolder)
                break;
        }

        return folder.createDirectory() && ::chmod (folder.getFullPathName().toRawUTF8(), 0755) == 0;
    }

    TempFolder demo, root, tools;
    juce::var catalogue;
    std::unique_ptr<Http2FileServer> files;
    std::unique_ptr<ContentServer> server;
};

TEST_F (UnattendedInstall, InstallsEveryExpansionFromAnEmptyRootAndVerifiesIt)
{
    const auto run = install (demoUser, demoPassword);

    // A run that leaves the plug-in package out does not end with 0.
    const int expectedCode = runsAsRoot() ? 0 : 1;
    ASSERT_EQ (run.exitCode, expectedCode) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: queued 5 product(s)")) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: finished")) << run.output;

    // Pelorin's expansions require its plug-in package: a run that has
    // administrator rights installs it and says so; any other leaves it out
    // without asking and names it in the summary.
    EXPECT_FALSE (run.output.contains ("skipping Pelorin (installer)")) << run.output;

    if (runsAsRoot())
    {
        EXPECT_TRUE (run.output.contains ("Unattended install: installing Pelorin (installer")) << run.output;
        EXPECT_FALSE (run.output.contains ("failed to install")) << run.output;
    }
    else
    {
        EXPECT_TRUE (run.output.contains ("Unattended install: not queuing Pelorin (installer)")) << run.output;
        EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("plug-in packages need administrator rights", false, false)
                         .contains ("Pelorin"))
            << run.output;
    }
    EXPECT_FALSE (run.output.contains (demoPassword)) << "the password is never written out";

    // Every file of every expansion is in its family's library folder with
    // the size and checksum its list gives.
    int checked = 0;
    for (const auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        if (product["CATEGORY"] == juce::var ("main"))
            continue;

        const auto family = product["FAMILY"].toString().toLowerCase();
        const Quelm::JsonFile familySettings (root / ("Users/Shared/Quelm/" + family + "/settings.json"));
        const auto library = familySettings.get<juce::String> ("/library_folder", {});
        ASSERT_TRUE (juce::File::isAbsolutePath (library)) << family;

        for (const auto& entry : *catalogue["fileLists"][juce::Identifier (product["PRODUCT_ID"].toString())]["files"].getArray())
        {
            const auto name = entry["NAME"].toString().fromFirstOccurrenceOf ("/", false, false);
            const auto file = juce::File (library).getChildFile (name);
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
            EXPECT_EQ ((juce::int64) data.getSize(), (juce::int64) entry["SIZE"]) << name;
            EXPECT_EQ ((juce::int64) Quelm::crc32c (data), (juce::int64) entry["CRC32C"]) << name;
            ++checked;
        }
    }
    EXPECT_GT (checked, 50);

    // A second run finds everything in place.
    const auto again = install (demoUser, demoPassword);
    EXPECT_EQ (again.exitCode, expectedCode) << again.output;

    if (runsAsRoot())
    {
        EXPECT_TRUE (again.output.contains ("Unattended install: everything else is already up to date; left out, as said above: Orvant")) << again.output;
    }
}

TEST_F (UnattendedInstall, ThePasswordLeavesTheProcessListOnceRead)
{
    // The sign-in is held back, so the run is still there to be looked at.
    server->addFault ("/login/", juce::JSON::parse (R"({"hold": true})"));
    const std::string password (demoPassword);
    bool hidden = false;
    std::vector<std::string> seen;

    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
        environment (server->url()), 60000, {}, [&] (pid_t pid)
        {
            seen = unattendedShownArguments (pid);
            const auto option = std::find (seen.begin(), seen.end(), "--password");
            hidden = option != seen.end() && std::next (option) != seen.end()
                     && *std::next (option) == std::string (password.size(), 'x');
            return hidden;
        });

    EXPECT_TRUE (hidden) << run.output;
    EXPECT_EQ (std::find (seen.begin(), seen.end(), password), seen.end());
}

/** What of the drawing of outside SVG a running process shows: the drawing
    libraries in its own memory, or a drawing process among its children. */
juce::StringArray unattendedDrawingSeenIn (pid_t pid)
{
    juce::StringArray seen;

    const auto maps = juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString();
    for (auto* library : { "librsvg", "libcairo", "libpango" })
        if (maps.contains (library))
            seen.addIfNotAlreadyThere (library);

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // The parent is the second field after the name, which may hold spaces.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == (int) pid)
        {
            const auto name = entry.getFile().getChildFile ("comm").loadFileAsString().trim();
            if (name == "quelm-svg-draw")
                seen.addIfNotAlreadyThere ("a drawing process");
        }
    }

    return seen;
}

TEST (UnattendedInstallStart, ThePasswordIsHiddenBeforeTheProgramDoesAnythingElse)
{
    // The run is held where it first connects to its display, before JUCE
    // starts; a run that ends early (another instance is running) gets no further.
    UnattendedSilentDisplay display;
    ASSERT_FALSE (display.name().empty());
    TempFolder root;
    const std::string password ("a secret of 24 letters!!");
    bool connected = false;
    std::vector<std::string> seen;

    ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", password },
        { { "QUELM_ROOT", root.get().getFullPathName().toStdString() }, { "DISPLAY", display.name() } }, 60000, {},
        [&] (pid_t pid)
        {
            connected = display.hasCaller();
            if (connected)
                seen = unattendedShownArguments (pid);
            return connected;
        });

    ASSERT_TRUE (connected) << "never connected to its display";
    EXPECT_EQ (std::find (seen.begin(), seen.end(), password), seen.end());
    EXPECT_NE (std::find (seen.begin(), seen.end(), std::string (password.size(), 'x')), seen.end());
}

// The unattended install draws no picture: it never starts the drawing
// process, and the drawing libraries never enter the program.
TEST_F (UnattendedInstall, DrawsNoSvgAndStartsNoDrawingProcess)
{
    juce::StringArray seen;
    int looks = 0;
    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
        environment (server->url()), 120000, {}, [&] (pid_t pid)
        {
            ++looks;
            seen.addArray (unattendedDrawingSeenIn (pid));
            return false;
        });

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_GT (looks, 0);
    seen.removeDuplicates (false);
    EXPECT_TRUE (seen.isEmpty()) << seen.joinIntoString (", ");
}

TEST_F (UnattendedInstall, AWrongPasswordEndsWithTheServersMessage)
{
    const auto run = install (demoUser, "wrong password 123");

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Sign in failed: The e-mail address or the password is not correct."))
        << run.output;
    EXPECT_FALSE (run.output.contains ("wrong password 123")) << "the password is never written out";
    EXPECT_FALSE (root.get().getChildFile ("Library/Audio/Presets").exists()) << "nothing was installed";
}

TEST_F (UnattendedInstall, AnUnreachableServerEndsWithinTheTimeOut)
{
    // A port that was free a moment ago: nothing answers there.
    const auto port = server->port();
    server.reset();

    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
        environment ("https://127.0.0.1:" + juce::String (port)), 60000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_LT (run.seconds, 30.0);
    EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("Sign in failed: ", false, false).contains ("127.0.0.1"))
        << run.output;
}

// A server that answers is named with its answer, once; only one that does
// not answer at all is one the run could not connect to.
TEST_F (UnattendedInstall, ABusySignInNamesTheServersAnswerOnce)
{
    struct BusySignInRow
    {
        int status; // 0: nothing listens
        const char* said;
    };

    for (const auto& row : { BusySignInRow { 429, "the server answered 429 Too Many Requests" },
             BusySignInRow { 503, "the server answered 503 Service Unavailable" },
             BusySignInRow { 0, "connect to 127.0.0.1" } })
    {
        SCOPED_TRACE (row.status);
        auto url = server->url();

        if (row.status == 0)
            url = "https://127.0.0.1:1"; // a port nothing listens on
        else
            server->addFault ("/login/", juce::JSON::parse (R"({ "status": )" + juce::String (row.status) + R"(, "times": 1 })"));

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (url), 60000);
        const auto failure = run.output.fromFirstOccurrenceOf ("Sign in failed: ", false, false).upToFirstOccurrenceOf ("\n", false, false);

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (failure.containsIgnoreCase (row.said)) << run.output;
        EXPECT_EQ (run.output.indexOf ("Sign in failed"), run.output.lastIndexOf ("Sign in failed")) << run.output;
        EXPECT_EQ (failure.contains ("connect"), row.status == 0) << run.output;
        server->reset();
    }
}

TEST_F (UnattendedInstall, WithoutAnAccountOrStoredSignInNothingWaitsForAPerson)
{
    const auto run = ApplicationProcess::run ({ "--install_all" }, environment (server->url()));

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Sign in failed: no stored sign-in")) << run.output;
}

TEST_F (UnattendedInstall, AHeadlessRunStartsNoDesktopHelperAndLeavesTheHomeFolderAlone)
{
    // JUCE's dark-mode query would run gsettings, which makes the user's
    // dconf cache below the home folder when no runtime folder is set.
    TempFolder home;
    auto variables = environment (server->url());
    variables["HOME"] = home.get().getFullPathName().toStdString();
    variables["XDG_RUNTIME_DIR"] = "";
    variables["XDG_CACHE_HOME"] = "";
    variables["XDG_CONFIG_HOME"] = "";

    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", "wrong password 123" },
        variables);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    juce::StringArray written;
    for (auto& entry : home.get().findChildFiles (juce::File::findFilesAndDirectories, true))
        written.add (entry.getRelativePathFrom (home.get()));
    EXPECT_TRUE (written.isEmpty()) << written.joinIntoString (", ");
}

TEST_F (UnattendedInstall, HalfAnAccountIsWrongUsageRefusedBeforeAnythingIsAsked)
{
    const juce::StringArray cases[] = {
        { "--install_all", "--username", demoUser },
        { "--install_all", "--password", demoPassword },
        { "--install_all", "--password", demoPassword, "--username" },
        { "--install_all", "--username", demoUser, "--password" },
        { "--install_all", "--username", demoUser, "--password", "''" },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = ApplicationProcess::run (arguments, environment (server->url()), 30000);

        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("Wrong usage: --")) << run.output;
        EXPECT_FALSE (run.output.contains (demoPassword)) << "the password is never written out";
    }

    EXPECT_TRUE (server->requests().isEmpty()) << "nothing was signed in or downloaded";
}

TEST_F (UnattendedInstall, AReplyThatIsNoProductListFailsTheRun)
{
    struct Case
    {
        const char* what;
        std::string body;
        int exitCode;
        const char* line;
    };

    const Case cases[] = {
        { "an HTML page", "<html><body>Service unavailable</body></html>", 1, "the product list could not be read" },
        { "an error object", R"({ "status": "error" })", 1, "the product list could not be read" },
        { "a list without its families", R"({ "familyNames": {}, "data": {} })", 1, "the product list could not be read" },
        { "text that is not UTF-8", "{ \"families\": [ \"\xF0\" ] }", 1, "the product list could not be read" },
        { "nesting deeper than the parser takes", std::string (100000, '[') + "{}", 1, "the product list could not be read" },
        { "an account that owns nothing", R"({ "families": [] })", 0, "everything is already up to date" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto fault = juce::JSON::parse (R"({ "times": 1 })");
        fault.getDynamicObject()->setProperty ("bodyBase64", juce::Base64::toBase64 (c.body.data(), c.body.size()));
        server->reset();
        server->addFault ("/products/owned/", fault);

        const auto run = install (demoUser, demoPassword, 60000);

        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains ("Unattended install: " + juce::String (c.line))) << run.output;
    }
}

TEST_F (UnattendedInstall, ProductsNotAvailableFailTheRunAndIncompatibleOnesAreNamed)
{
    // One expansion needs a newer system than the one the run counts as its
    // own; another has no file list to be had.
    juce::var unavailable, incompatible;

    for (auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        if (product["CATEGORY"] != juce::var ("exp"))
            continue;

        if (incompatible.isVoid())
            incompatible = product;
        else if (unavailable.isVoid())
            unavailable = product;
    }

    ASSERT_TRUE (incompatible.isObject() && unavailable.isObject());
    incompatible.getDynamicObject()->setProperty ("MIN_MAC", "99.0");

    const auto unavailableId = unavailable["PRODUCT_ID"].toString();
    auto* lists = catalogue["fileLists"].getDynamicObject();
    lists->setProperty (unavailableId, juce::JSON::parse (R"({ "files": [], "total_length": 0 })"));
    server->setCatalogue (catalogue);

    const auto run = install (demoUser, demoPassword);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("Unattended install: finished, but", false, false)
                     .upToFirstOccurrenceOf ("\n", false, false)
                     .contains ("not available (no file list could be had): "))
        << run.output;
    EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("incompatible with this system: ", false, false)
                     .upToFirstOccurrenceOf ("\n", false, false)
                     .contains (incompatible["DISPLAY_NAME"].toString().replace ("_", " ")))
        << run.output;
}

// The flagship's plug-in package, which the expansions the run installs
// need: product data of it that is no JSON object is none, as an empty
// reply is, and is not kept; whatever keeps the package out, the run names
// it and does not end with 0.
TEST_F (UnattendedInstall, TheNeededPluginPackageIsNamedWhenItsProductDataIsNone)
{
    struct FlagshipDataRow
    {
        const char* what;
        const char* fault;
        std::string body;  // empty: the server's own
        const char* named; // the part of the closing line that names it
        bool kept;
    };

    const FlagshipDataRow rows[] = {
        { "blanks", R"({ "times": 1 })", std::string (10, ' '), "not checked, their product data could not be had: ", false },
        { "not JSON", R"({ "times": 1 })", "not json", "not checked, their product data could not be had: ", false },
        { "cut short by its Content-Length", R"({ "times": 1, "wrongLength": true })", {},
            "not checked, their product data could not be had: ", false },
        { "an object that lists no files", R"({ "times": 1 })", R"({ "files": [], "total_length": 0 })",
            "not available (no file list could be had): ", true },
    };

    const auto infoPath = "/products/list/mac/" + juce::String (demo_catalogue::pelorinId) + ".json";
    const auto cachedData = [this]
    {
        juce::Array<juce::File> found;

        for (const auto& file : root.get().findChildFiles (juce::File::findFiles, true, juce::String (demo_catalogue::pelorinId) + ".json"))
            if (file.getParentDirectory().getFileName() == "products")
                found.add (file);

        return found;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        for (const auto& file : cachedData())
            ASSERT_TRUE (file.deleteFile());

        auto fault = juce::JSON::parse (row.fault);
        if (! row.body.empty())
            fault.getDynamicObject()->setProperty ("bodyBase64", juce::Base64::toBase64 (row.body.data(), row.body.size()));
        server->reset();
        server->addFault (infoPath, fault);

        const auto run = install (demoUser, demoPassword);
        const auto closing = unattendedClosingLine (run.output);

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (closing.startsWith ("finished, but")) << run.output;
        EXPECT_TRUE (closing.fromFirstOccurrenceOf (row.named, false, false).upToFirstOccurrenceOf (";", false, false).contains ("Pelorin"))
            << run.output;
        EXPECT_EQ (! cachedData().isEmpty(), row.kept) << run.output;
    }
}

TEST_F (UnattendedInstall, PluginPackagesNeedingRightsAreLeftOutWithoutAPrompt)
{
    Unprivileged user;
    if (! makeUnprivileged (user))
        GTEST_SKIP() << "needs an unprivileged user to run as";

    const auto run = installUnprivileged (user, 120000);

    // The expansions are installed; the run that leaves their plug-in out
    // names it and does not end with 0.
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: not queuing Pelorin (installer)")) << run.output;
    EXPECT_FALSE (run.output.contains ("installing Pelorin")) << run.output;
    EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("plug-in packages need administrator rights", false, false)
                     .upToFirstOccurrenceOf ("\n", false, false)
                     .contains ("Pelorin"))
        << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: finished, but")) << run.output;
}

// Orvant is only a plug-in: no expansion needs it, so no unattended run
// installs it; every run names it with what to do, and it fails none.
TEST_F (UnattendedInstall, APluginOnlyProductIsNamedInTheSummaryWithoutFailingTheRun)
{
    Unprivileged user;
    if (! makeUnprivileged (user))
        GTEST_SKIP() << "needs an unprivileged user to run as";

    struct PluginOnlyRow
    {
        const char* who;
        bool administrator;
    };

    for (const auto& row : { PluginOnlyRow { "root", true }, PluginOnlyRow { "the user", false } })
    {
        if (row.administrator && ! runsAsRoot())
            continue;

        for (const auto* which : { "first run", "second run" })
        {
            SCOPED_TRACE (juce::String (row.who) + ", " + which);
            const auto run = row.administrator ? install (demoUser, demoPassword) : installUnprivileged (user);
            const auto line = run.output.fromFirstOccurrenceOf ("Unattended install: not installed, plug-in packages that no expansion needs", false, false)
                                  .upToFirstOccurrenceOf ("\n", false, false);

            EXPECT_TRUE (line.contains ("install them from the window): Orvant")) << run.output;
            EXPECT_FALSE (line.contains ("Pelorin") || line.contains ("Brenmar")) << run.output;

            // Without the rights, the packages the expansions need fail the run, and only they.
            EXPECT_EQ (run.exitCode, row.administrator ? 0 : 1) << run.output;
            EXPECT_FALSE (run.output.fromFirstOccurrenceOf ("Unattended install: finished, but", false, false).contains ("Orvant"))
                << run.output;

            // The last line does not call up to date what the line before left out.
            EXPECT_FALSE (run.output.contains ("everything is already up to date")) << run.output;

            if (row.administrator)
            {
                EXPECT_TRUE (unattendedClosingLine (run.output).endsWith ("left out, as said above: Orvant")) << run.output;
            }
        }
    }
}

// Orvant installed by hand at its first version while the server offers a
// newer one that still holds the old package: root's run tries the update,
// which leaves it waiting, and names it as an update waiting, not as missing.
TEST_F (UnattendedInstall, AnInstalledPackageWithAnUpdateWaitingIsNamedAsSuch)
{
    if (! runsAsRoot())
        GTEST_SKIP() << "needs root, to run with administrator rights";

    const auto package = demo.get().getChildFile ("static/packages/Orvant_1.0.4.pkg");
    const auto installed = demo_catalogue::runProcess ({ demo_catalogue::installerTool().getFullPathName(), "-pkg",
        package.getFullPathName(), "-target", root.get().getFullPathName() });
    ASSERT_EQ (installed.exitCode, 0) << installed.output;

    auto newer = juce::JSON::parse (juce::JSON::toString (catalogue));
    for (auto& entry : *newer["owned"]["data"]["ORVANT"]["main"].getArray())
        entry.getDynamicObject()->setProperty ("VERSION", "1.0.5");
    server->setCatalogue (newer);

    const auto run = install (demoUser, demoPassword);
    const auto closing = unattendedClosingLine (run.output);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (closing.contains ("update waiting, not updated: Orvant")) << run.output;
    EXPECT_FALSE (closing.contains ("not installed")) << run.output;
    EXPECT_FALSE (run.output.contains ("plug-in packages that no expansion needs")) << run.output;
}

/** Whether a bundle of the flagship's plug-in is in the plug-in folders of a root folder. */
bool leftOutPluginIsInPlace (const juce::File& rootFolder)
{
    return ! rootFolder.getChildFile ("Library/Audio/Plug-Ins")
                 .findChildFiles (juce::File::findFilesAndDirectories, true, "Pelorin.*")
                 .isEmpty();
}

/** The files below the libraries that a root folder's family settings choose, with their owners. */
std::map<juce::String, uid_t> leftOutPluginLibraryOwners (const juce::File& rootFolder)
{
    std::map<juce::String, uid_t> owners;

    for (const auto& settingsFile : rootFolder.getChildFile ("Users/Shared/Quelm").findChildFiles (juce::File::findFiles, true, "settings.json"))
    {
        const juce::File library (Quelm::JsonFile (settingsFile).get<juce::String> ("/library_folder", {}));

        for (const auto& file : library.findChildFiles (juce::File::findFilesAndDirectories, true))
        {
            struct stat info
            {
            };
            if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0)
                owners[file.getFullPathName()] = info.st_uid;
        }
    }

    return owners;
}

// A plug-in package left out while its family's expansions went in (its
// installer failed, or the run had no administrator rights) is tried again
// by a run that has the rights, and named by every run that leaves it out,
// which then does not end with 0. What the user's line advises works: it
// names the window, not a run as root, which in this user's root is refused
// this user's library by the trust rule and says so.
TEST_F (UnattendedInstall, APluginPackageLeftOutIsTriedAgainOrNamedByEveryRun)
{
    struct LeftOutPluginRow
    {
        const char* who;
        bool administrator;
        bool sharedFolderOfRoots; // as root: root made the shared folder the user's runs fill
    };

    for (const auto& row : { LeftOutPluginRow { "root", true, false },
             LeftOutPluginRow { "the user, the shared folder its own", false, false },
             LeftOutPluginRow { "the user, the shared folder root's", false, true } })
    {
        SCOPED_TRACE (row.who);

        if (row.administrator)
        {
            if (! runsAsRoot())
                continue;

            // The installer is refused its plug-in folders once: a file stands where they go.
            const auto blocker = root.get().getChildFile ("Library/Audio/Plug-Ins");
            ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
            ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

            const auto refused = install (demoUser, demoPassword);
            EXPECT_EQ (refused.exitCode, 1) << refused.output;
            EXPECT_TRUE (refused.output.contains ("Pelorin") && refused.output.contains ("failed to install")) << refused.output;
            EXPECT_FALSE (leftOutPluginIsInPlace (root.get()));

            ASSERT_TRUE (blocker.deleteFile());
            const auto allowed = install (demoUser, demoPassword);
            EXPECT_EQ (allowed.exitCode, 0) << allowed.output;
            EXPECT_TRUE (allowed.output.contains ("Unattended install: installing Pelorin (installer")) << allowed.output;
            EXPECT_FALSE (allowed.output.contains ("skipping Pelorin")) << allowed.output;
            EXPECT_TRUE (leftOutPluginIsInPlace (root.get())) << allowed.output;

            const auto again = install (demoUser, demoPassword);
            EXPECT_EQ (again.exitCode, 0) << again.output;
            EXPECT_TRUE (again.output.contains ("everything else is already up to date; left out, as said above: Orvant")) << again.output;
            continue;
        }

        // Without root the user's own root folder is the only one.
        Unprivileged user;
        if ((row.sharedFolderOfRoots && ! runsAsRoot()) || ! makeUnprivileged (user))
            continue;

        // As root, the user's runs and root's share one root folder, as on a
        // machine: root's folders, the user's home, and the shared folders
        // open to all.
        TempFolder machine;
        auto rootFolder = user.rootFolder;
        auto* account = ::getpwnam ("nobody");

        if (runsAsRoot())
        {
            ASSERT_NE (account, nullptr);
            rootFolder = machine.get();
            ASSERT_EQ (::chmod (rootFolder.getFullPathName().toRawUTF8(), 0755), 0);

            for (const auto* folder : { "Users", "Library", "Library/Application Support", "Library/Audio" })
                makeFolderWithMode (rootFolder.getChildFile (folder), 0755);

            for (const auto* folder : { "Library/Application Support/Quelm", "Library/Audio/Presets" })
                makeFolderWithMode (rootFolder.getChildFile (folder), 01777);

            // The user's own shared folder is in a folder of the user's.
            const auto shared = makeFolderWithMode (rootFolder.getChildFile ("Users/Shared"), row.sharedFolderOfRoots ? 01777 : 0755);

            if (row.sharedFolderOfRoots)
                makeFolderWithMode (rootFolder.getChildFile ("Users/Shared/Quelm"), 01777);
            else
                ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), account->pw_uid, account->pw_gid), 0);

            const auto home = makeFolderWithMode (rootFolder.getChildFile ("Users/nobody"), 0755);
            ASSERT_EQ (::chown (home.getFullPathName().toRawUTF8(), account->pw_uid, account->pw_gid), 0);
        }

        const auto usersRun = [&]
        {
            return ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
                environment (server->url(), rootFolder, user.caFile), 120000, user.prefix);
        };

        // Every run that leaves it out names it, queued this run or not.
        for (const auto* which : { "first run", "second run" })
        {
            SCOPED_TRACE (which);
            const auto run = usersRun();
            const auto line = run.output.fromFirstOccurrenceOf ("plug-in packages need administrator rights", false, false)
                                  .upToFirstOccurrenceOf ("\n", false, false);

            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (line.contains ("Pelorin") && line.contains ("from the window")) << run.output;
            EXPECT_FALSE (run.output.contains ("run as root") || run.output.contains ("sudo")) << run.output;
            EXPECT_FALSE (leftOutPluginIsInPlace (rootFolder));
        }

        if (! runsAsRoot())
            continue;

        // Root in this user's root is refused the user's library, says why
        // and what to do, and writes nothing there.
        const auto before = leftOutPluginLibraryOwners (rootFolder);
        ASSERT_FALSE (before.empty());

        const auto rootsRun = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url(), rootFolder, TestCertificates::get().caFile));

        EXPECT_EQ (rootsRun.exitCode, 1) << rootsRun.output;
        EXPECT_FALSE (rootsRun.output.containsIgnoreCase ("no write access")) << rootsRun.output;
        EXPECT_TRUE (rootsRun.output.contains ("the trust rule keeps root out of another user's")) << rootsRun.output;
        EXPECT_EQ (leftOutPluginLibraryOwners (rootFolder), before);
    }
}

TEST_F (UnattendedInstall, AContentFolderThatCannotBeWrittenEndsTheRunNamingIt)
{
    Unprivileged user;
    if (! runsAsRoot() || ! makeUnprivileged (user))
        GTEST_SKIP() << "needs root, to make a folder that an unprivileged user cannot write";

    ASSERT_TRUE (makeFolderNobodyCannotWrite (user, "Library/Audio/Presets"));
    const auto run = installUnprivileged (user, 60000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains (user.rootFolder.getChildFile ("Library/Audio/Presets/Quelm").getFullPathName()))
        << run.output;
    EXPECT_TRUE (run.output.containsIgnoreCase ("make it writable for this user")) << run.output;
    EXPECT_FALSE (run.output.contains ("Unattended install: finished")) << run.output;
}

/** The text of the last line of a run's output, and of the newest log file below the root. */
std::pair<juce::String, juce::String> unattendedLastLines (const juce::String& output, const juce::File& rootFolder)
{
    const auto textOfLast = [] (const juce::String& text)
    {
        auto lines = juce::StringArray::fromLines (text.trimEnd());
        return lines[lines.size() - 1].fromFirstOccurrenceOf (" - ", false, false);
    };

    juce::File newest;
    for (const auto& file : rootFolder.findChildFiles (juce::File::findFiles, true, "*.txt"))
        if (file.getParentDirectory().getFullPathName().endsWith ("Quelm/ardeno/log")
            && (newest == juce::File() || file.getFileName() > newest.getFileName()))
            newest = file;

    return { textOfLast (output), textOfLast (newest.loadFileAsString()) };
}

// Whatever the transfers, checks and notices still under way say as they
// end, the verdict is the last line of the output and of the log file.
TEST_F (UnattendedInstall, TheLastLineIsTheVerdictInTheOutputAndTheLogFile)
{
    struct VerdictRow
    {
        const char* what;
        bool needsRoot;  // to run as root, or to make a folder the user cannot write
        bool privileged; // the run is root's own
        const char* password;
        const char* folderNotWritable; // below the user's root folder
        int exitCode;
        const char* verdictStart;
        const char* verdictPart;
    };

    const VerdictRow rows[] = {
        { "a user's first run, which leaves the plug-in packages out", false, false, nullptr, nullptr, 1,
            "Unattended install: finished, but not installed, plug-in packages need administrator rights", "" },
        { "root's first run, which leaves a plug-in only product out", true, true, nullptr, nullptr, 0,
            "Unattended install: finished, everything else is up to date; left out, as said above: Orvant", "" },
        { "a run stopped at the sign-in", false, false, "wrong password 123", nullptr, 1,
            "Sign in failed: The e-mail address or the password is not correct.", "" },
        { "a run stopped at a library", true, false, nullptr, "Library/Audio/Presets", 1, "Unattended install: ",
            " cannot be written by this user" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        if (row.needsRoot && ! runsAsRoot())
            continue;

        Unprivileged user;
        if (! row.privileged && ! makeUnprivileged (user))
            GTEST_SKIP() << "needs an unprivileged user to run as";

        if (row.folderNotWritable != nullptr)
        {
            ASSERT_TRUE (makeFolderNobodyCannotWrite (user, row.folderNotWritable));
        }

        const auto rootFolder = row.privileged ? root.get() : user.rootFolder;
        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password",
                                                      row.password != nullptr ? row.password : demoPassword },
            environment (server->url(), rootFolder, row.privileged ? TestCertificates::get().caFile : user.caFile), 120000,
            user.prefix);
        const auto [outputLast, logLast] = unattendedLastLines (run.output, rootFolder);

        EXPECT_EQ (run.exitCode, row.exitCode) << run.output;
        EXPECT_TRUE (outputLast.startsWith (row.verdictStart) && outputLast.contains (row.verdictPart)) << run.output;
        EXPECT_EQ (logLast, outputLast);
    }
}

/** The lines of a run's output or log file, each without its time and level. */
juce::StringArray unattendedOnceLinesOf (const juce::String& text)
{
    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (text.trimEnd()))
        lines.add (line.fromFirstOccurrenceOf (" - ", false, false));

    return lines;
}

/** The text of the newest log file below the root. */
juce::String unattendedOnceNewestLog (const juce::File& rootFolder)
{
    juce::File newest;

    for (const auto& file : rootFolder.findChildFiles (juce::File::findFiles, true, "*.txt"))
        if (file.getParentDirectory().getFullPathName().endsWith ("Quelm/ardeno/log")
            && (newest == juce::File() || file.getFileName() > newest.getFileName()))
            newest = file;

    return newest.loadFileAsString();
}

// Each fact of a run is logged once: what a check counted, a folder that
// could not be made, why the sign-in failed, why a family is left out. The
// verdict, the last line, says the reason the run came to again.
TEST_F (UnattendedInstall, EachReasonIsLoggedOnceInTheOutputAndTheLogFile)
{
    struct OnceCase
    {
        juce::String reason; // empty: only the counts and folders are looked at
        int atMostBeforeTheVerdict = 0;
        juce::String serverUrl;
    };

    struct OnceRow
    {
        const char* what;
        bool needsRoot;  // to run as root, make a folder the user cannot write or mount a drive
        bool privileged; // the run is this process's own, in the fixture's root
        std::function<OnceCase (const Unprivileged&)> prepare;
    };

    const auto drive = root / "Drives/studio";
    const auto driveLibrary = drive.getChildFile ("Pelorin library");
    std::unique_ptr<ScopedBoundDrive> studio;

    const OnceRow rows[] = {
        { "a user's first install", false, false, [] (const Unprivileged&)
            {
                return OnceCase {};
            } },
        { "root's first install", true, true, [] (const Unprivileged&)
            {
                return OnceCase {};
            } },
        { "a sign-in the server refuses", false, false, [this] (const Unprivileged&)
            {
                server->addFault ("/login/", juce::JSON::parse (R"({ "status": 401, "times": 1 })"));
                return OnceCase { "The server answered 401 Unauthorized", 0, {} };
            } },
        { "a sign-in where nothing listens", false, false, [] (const Unprivileged&)
            {
                return OnceCase { "Couldn't connect to server", 0, "https://127.0.0.1:1" };
            } },
        { "a library the user cannot write", true, false, [] (const Unprivileged& u)
            {
                EXPECT_TRUE (makeFolderNobodyCannotWrite (u, "Library/Audio/Presets"));
                return OnceCase { "above it belongs to the user root", 0, {} };
            } },
        { "another user's content folder in the library", true, false, [] (const Unprivileged& u)
            {
                EXPECT_TRUE (makeFolderNobodyCannotWrite (u, "Library/Audio/Presets/Quelm/Pelorin library"));
                return OnceCase { "the folder belongs to the user root", 1, {} };
            } },
        { "a family's settings with a typo", false, true, [this] (const Unprivileged&)
            {
                const auto settings = root / "Users/Shared/Quelm/pelorin/settings.json";
                EXPECT_TRUE (settings.getParentDirectory().createDirectory());
                EXPECT_TRUE (settings.replaceWithText ("{ \"library_folder\": " + juce::JSON::toString ((root / "Studio").getFullPathName())
                                                       + "\n"));
                return OnceCase { "it is not a whole JSON object (line 2, column 1", 1, {} };
            } },
        { "a library whose drive is away", true, true, [&] (const Unprivileged&)
            {
                studio = std::make_unique<ScopedBoundDrive> (tools / "studio", drive);
                EXPECT_TRUE (studio->whyNot().isEmpty() && studio->plug()) << studio->whyNot();
                chooseFlagshipLibrary (driveLibrary);
                EXPECT_EQ (install (demoUser, demoPassword).exitCode, 0);
                EXPECT_EQ (studio->unplug(), 0);
                return OnceCase { "the drive of " + driveLibrary.getFullPathName() + " is not connected", 1, {} };
            } },
    };

    const auto emptyRoot = [this]
    {
        for (const auto& entry : root.get().findChildFiles (juce::File::findFilesAndDirectories, false))
            entry.deleteRecursively();
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        if (row.needsRoot && ! runsAsRoot())
            continue;

        Unprivileged user;
        if (! row.privileged && ! makeUnprivileged (user))
            continue;

        const auto rootFolder = row.privileged ? root.get() : user.rootFolder;
        const auto said = row.prepare (user);
        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (said.serverUrl.isNotEmpty() ? said.serverUrl : server->url(), rootFolder,
                row.privileged ? TestCertificates::get().caFile : user.caFile),
            120000, user.prefix);
        EXPECT_NE (run.exitCode, -1) << run.output;

        for (const auto& text : { run.output, unattendedOnceNewestLog (rootFolder) })
        {
            auto lines = unattendedOnceLinesOf (text);
            ASSERT_GT (lines.size(), 1) << run.output;
            const auto last = lines[lines.size() - 1];
            lines.remove (lines.size() - 1);

            std::map<juce::String, int> times;
            int before = 0;

            for (const auto& line : lines)
            {
                if (line.contains ("Files missing") || line.contains ("Could not make the folder"))
                {
                    EXPECT_EQ (++times[line], 1) << line << "\n"
                                                 << text;
                }

                before += said.reason.isNotEmpty() && line.contains (said.reason) ? 1 : 0;
            }

            // The sign-in's own request is the sign-in's to name; a family
            // left out has no folder for its files to be refused by.
            EXPECT_FALSE (text.contains ("/login/")) << text;
            EXPECT_FALSE (text.contains ("Write failed: .")) << text;
            EXPECT_LE (before, said.atMostBeforeTheVerdict) << said.reason << "\n"
                                                            << text;
            EXPECT_TRUE (last.contains (said.reason)) << text;
        }

        server->reset();
        if (rootFolder == root.get())
            emptyRoot();
    }
}

TEST_F (UnattendedInstall, ADialogThatAsksEndsTheRunWithItsQuestion)
{
    Unprivileged user;
    if (! runsAsRoot() || ! makeUnprivileged (user))
        GTEST_SKIP() << "needs root, to make a folder that an unprivileged user cannot write";

    // No write access to the shared folder asks the user to exit.
    ASSERT_TRUE (makeFolderNobodyCannotWrite (user, "Users/Shared"));
    const auto run = installUnprivileged (user, 60000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: Error: Quelm Ardeno does not have write access to")) << run.output;
    EXPECT_TRUE (server->requests().isEmpty()) << "it ended before signing in";
}

TEST_F (UnattendedInstall, WithoutADisplayOnlyTheUnattendedInstallRuns)
{
    const auto run = ApplicationProcess::run ({}, environment (server->url()), 30000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("No display")) << run.output;
}

TEST_F (UnattendedInstall, ASecondInstanceEndsAtOnceWithAnError)
{
    // The first instance holds the lock while its sign-in reply is held back,
    // until the second has ended: a second that waited for the lock would
    // never end, and shows as the time-out of its run.
    server->addFault ("/login/", juce::JSON::parse (R"({ "hold": true })"));
    std::optional<ApplicationProcess::Result> second;

    const auto first = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", "wrong password 123" },
        environment (server->url()), 240000, {}, [&] (pid_t)
        {
            // The first holds the lock once its sign-in request has reached the server.
            if (! second.has_value())
            {
                for (auto& request : server->requests())
                {
                    if (request["path"].toString().startsWith ("/login/"))
                    {
                        second = install (demoUser, demoPassword);
                        server->release();
                        break;
                    }
                }
            }

            return false;
        });

    ASSERT_TRUE (second.has_value()) << "the first instance ended before it signed in: " << first.output;

    // A script learns that this run installed nothing.
    EXPECT_EQ (second->exitCode, 1) << second->output;
    EXPECT_TRUE (second->output.contains ("another instance of Quelm Ardeno is running")) << second->output;
    EXPECT_EQ (first.exitCode, 1) << first.output;
}

TEST_F (UnattendedInstall, APipePlantedInTheFlagshipsLibraryDoesNotHoldTheRunUp)
{
    // The flagship's library folder, open to all, where someone put a pipe
    // in the place of a factory preset that the clean-up compares with the
    // user's own (empty) one.
    const auto library = root / "Volumes/Shared Samples/Pelorin library";
    const auto preset = factoryPresetMoveTable[0];
    const auto users = library.getChildFile ("Presets/" + preset + ".fxp");
    ASSERT_TRUE (users.getParentDirectory().createDirectory());
    ASSERT_TRUE (users.create());
    const PlantedPipe pipe (library.getChildFile ("Presets/Factory Presets/"
                                                  + preset.fromFirstOccurrenceOf ("/", false, false) + ".fxp"));
    ASSERT_TRUE (pipe.isMade());
    ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), 0777), 0);

    ASSERT_NO_FATAL_FAILURE (chooseFlagshipLibrary (library));

    // Held up, the run would wait for its own time-out (of minutes) and
    // then for the job: the test's bound ends it first.
    const auto run = install (demoUser, demoPassword, 90000);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: finished")) << run.output;
    EXPECT_TRUE (users.existsAsFile());
}

TEST_F (UnattendedInstall, ALibraryWhoseDriveIsUnmountedIsNotMadeOnTheDiskBelowAndFailsTheRun)
{
    // The flagship's library on a drive of its own, mounted at a folder that
    // stays behind, empty, once it is unmounted.
    const auto drive = root / "Drives/studio";
    ScopedBoundDrive studio (tools / "studio", drive);
    if (studio.whyNot().isNotEmpty())
        GTEST_SKIP() << studio.whyNot();
    ASSERT_TRUE (studio.plug());

    const auto library = drive.getChildFile ("Pelorin library");
    ASSERT_NO_FATAL_FAILURE (chooseFlagshipLibrary (library));

    const auto first = install (demoUser, demoPassword, 120000);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    ASSERT_FALSE (library.findChildFiles (juce::File::findFiles, true).isEmpty());

    const auto installed = unattendedSavedStates (root.get());
    ASSERT_FALSE (installed.empty());

    studio.unplug();
    ASSERT_FALSE (library.exists());

    // The other family, on the start-up disk, has lost its library: the
    // run that leaves the first out must still install it whole.
    const Quelm::JsonFile otherSettings (root / "Users/Shared/Quelm/brenmar/settings.json");
    const juce::File otherLibrary (otherSettings.get<juce::String> ("/library_folder", {}));
    ASSERT_TRUE (otherLibrary.isDirectory()) << otherLibrary.getFullPathName();
    ASSERT_TRUE (otherLibrary.deleteRecursively());

    const auto away = install (demoUser, demoPassword, 120000);
    EXPECT_EQ (away.exitCode, 1) << away.output;
    EXPECT_TRUE (away.output.contains ("Unattended install: finished, but not installed: Pelorin: the drive of "
                                       + library.getFullPathName() + " is not connected (" + drive.getFullPathName() + " is not mounted)"))
        << away.output;
    EXPECT_FALSE (library.exists());

    int otherFiles = 0;
    for (const auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        if (product["CATEGORY"] == juce::var ("main") || product["FAMILY"] != juce::var ("BRENMAR"))
            continue;

        const auto id = product["PRODUCT_ID"].toString();
        for (const auto& entry : *catalogue["fileLists"][juce::Identifier (id)]["files"].getArray())
        {
            const auto file = otherLibrary.getChildFile (entry["NAME"].toString().fromFirstOccurrenceOf ("/", false, false));
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
            EXPECT_EQ ((juce::int64) data.getSize(), (juce::int64) entry["SIZE"]) << file.getFullPathName();
            EXPECT_EQ ((juce::int64) Quelm::crc32c (data), (juce::int64) entry["CRC32C"]) << file.getFullPathName();
            ++otherFiles;
        }
    }
    EXPECT_GT (otherFiles, 0);

    // What the away run could not look at it remembers as the last run left it.
    const auto afterAway = unattendedSavedStates (root.get());
    int remembered = 0;
    for (const auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        const auto found = installed.find ((int) product["PRODUCT_ID"]);

        if (product["FAMILY"] != juce::var ("PELORIN") || found == installed.end())
            continue;

        EXPECT_EQ (afterAway.count (found->first) != 0 ? afterAway.at (found->first) : juce::String(), found->second);
        ++remembered;
    }
    EXPECT_GT (remembered, 1);

    // Plugged back with its files, nothing is downloaded again.
    ASSERT_TRUE (studio.plug());
    const auto back = install (demoUser, demoPassword, 120000);
    EXPECT_EQ (back.exitCode, 0) << back.output;
    EXPECT_TRUE (back.output.contains ("Unattended install: everything else is already up to date; left out, as said above: Orvant")) << back.output;
    EXPECT_TRUE (back.output.contains ("Unattended install: queued 0 product(s)")) << back.output;

    // Back as a drive without the library, what is missing is installed there.
    studio.unplug();
    const ScopedTmpfsMount fresh (drive, "size=256m");
    ASSERT_TRUE (fresh.isMounted()) << fresh.getError();
    const auto refilled = install (demoUser, demoPassword, 120000);
    EXPECT_EQ (refilled.exitCode, 0) << refilled.output;
    EXPECT_FALSE (library.findChildFiles (juce::File::findFiles, true).isEmpty());
}

TEST_F (UnattendedInstall, ADriveDetachedWhileTheRunWritesToItFailsTheRunAndKeepsItsRecord)
{
    // The files come from the content server, so that the first one can be
    // held back until the drive is gone.
    catalogue.getDynamicObject()->setProperty ("fileBase", "{{server}}/files");
    server->setCatalogue (catalogue);

    const auto drive = root / "Drives/studio";
    ScopedBoundDrive studio (tools / "studio", drive);
    if (studio.whyNot().isNotEmpty())
        GTEST_SKIP() << studio.whyNot();
    ASSERT_TRUE (studio.plug());

    const auto library = drive.getChildFile ("Pelorin library");
    ASSERT_NO_FATAL_FAILURE (chooseFlagshipLibrary (library));

    const auto first = install (demoUser, demoPassword, 120000);
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // Five of the library's files lost.
    std::map<juce::String, juce::var> lost;
    for (const auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        if (product["CATEGORY"] == juce::var ("main") || product["FAMILY"] != juce::var ("PELORIN"))
            continue;

        for (const auto& entry : *catalogue["fileLists"][juce::Identifier (product["PRODUCT_ID"].toString())]["files"].getArray())
        {
            const auto name = entry["NAME"].toString().fromFirstOccurrenceOf ("/", false, false);
            if (lost.size() < 5 && library.getChildFile (name).deleteFile())
                lost[name] = entry;
        }
    }
    ASSERT_EQ (lost.size(), 5u);

    // The drive detached lazily once the run asks for a lost file, while
    // the job that writes it holds the library.
    const auto heldPath = "/files/" + lost.begin()->second["SOURCE"].toString();
    server->reset();
    server->addFault (heldPath, juce::JSON::parse (R"({ "hold": true })"));
    bool detached = false;
    const auto during = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
        environment (server->url()), 120000, {}, [&] (pid_t)
        {
            for (auto& request : server->requests())
            {
                if (! detached && request["path"].toString() == heldPath)
                {
                    detached = studio.unplug (MNT_DETACH) == 0;
                    server->reset();
                    break;
                }
            }

            return false;
        });

    ASSERT_TRUE (detached) << during.output;
    EXPECT_EQ (during.exitCode, 1) << during.output;
    EXPECT_TRUE (during.output.contains ("the drive of " + library.getFullPathName() + " is not connected ("
                                         + drive.getFullPathName() + " is not mounted)"))
        << during.output;
    EXPECT_EQ (drive.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

    bool recorded = false;
    for (const auto& file : root.get().findChildFiles (juce::File::findFiles, true, "settings.json"))
        recorded = recorded
                   || juce::JSON::parse (file)["library_drives"][juce::Identifier (library.getFullPathName())].toString()
                          == drive.getFullPathName();
    EXPECT_TRUE (recorded);

    // Back: what the run could not put in place is fetched, nothing else
    // (but the read-me files, fetched with every run).
    ASSERT_TRUE (studio.plug());
    server->reset();
    const auto back = install (demoUser, demoPassword, 120000);
    EXPECT_EQ (back.exitCode, 0) << back.output;

    for (const auto& request : server->requests())
    {
        const auto path = request["path"].toString();
        const bool wasLost = std::any_of (lost.begin(), lost.end(), [&path] (const auto& file)
            {
                return path.endsWith (file.second["SOURCE"].toString());
            });
        EXPECT_TRUE (wasLost || ! path.startsWith ("/files/") || path.startsWith ("/files/auto/")) << path;
    }

    for (const auto& [name, entry] : lost)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (library.getChildFile (name).loadFileAsData (data)) << name;
        EXPECT_EQ ((juce::int64) Quelm::crc32c (data), (juce::int64) entry["CRC32C"]) << name;
    }
}

TEST_F (UnattendedInstall, AnInterruptedRunSaysSoAndEndsWithTheSignalsCode)
{
    // The files come from the content server here, so that they can be held back.
    catalogue.getDynamicObject()->setProperty ("fileBase", "{{server}}/files");
    server->setCatalogue (catalogue);

    struct UnattendedInterruptCase
    {
        const char* phase;
        const char* heldPath; // its reply is held back while the signal comes
        const char* fault;
        int signal;
        int exitCode;
    };

    const UnattendedInterruptCase cases[] = {
        { "checking for updates, before the sign-in", "/update/", R"({ "hold": true })", SIGINT, 130 },
        { "signing in", "/login/", R"({ "hold": true })", SIGINT, 130 },
        { "downloading", "/files/", R"({ "trickle": 60, "rate": 2000 })", SIGINT, 130 },
        { "downloading, stopped by a supervisor", "/files/", R"({ "trickle": 60, "rate": 2000 })", SIGTERM, 143 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.phase);
        server->reset();
        server->addFault (c.heldPath, juce::JSON::parse (c.fault));
        bool sent = false;

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url()), 60000, {}, [&] (pid_t pid)
            {
                if (! sent)
                {
                    // Once the held reply has begun (a held back download has sent some of its body).
                    for (auto& request : server->requests())
                    {
                        if (request["path"].toString().startsWith (c.heldPath)
                            && (juce::String (c.heldPath) != "/files/" || (int) request["bodySent"] > 0))
                        {
                            sent = ::kill (pid, c.signal) == 0;
                            break;
                        }
                    }
                }

                return false;
            });

        ASSERT_TRUE (sent) << run.output;
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains ("Unattended install: interrupted by " + juce::String (c.signal == SIGINT ? "SIGINT" : "SIGTERM")))
            << run.output;
        EXPECT_FALSE (run.output.contains ("Unattended install: finished")) << run.output;

        // What arrived is whole; nothing half written is left behind.
        juce::StringArray broken;
        for (const auto& entry : juce::RangedDirectoryIterator (root.get(), true, "*", juce::File::findFiles))
            if (entry.getFile().getFileName().endsWith (".part"))
                broken.add (entry.getFile().getFullPathName());

        for (const auto& product : demo_catalogue::allProducts (catalogue["owned"]))
        {
            const auto family = product["FAMILY"].toString().toLowerCase();
            const Quelm::JsonFile familySettings (root / ("Users/Shared/Quelm/" + family + "/settings.json"));
            const auto library = familySettings.get<juce::String> ("/library_folder", {});

            if (product["CATEGORY"] == juce::var ("main") || ! juce::File::isAbsolutePath (library))
                continue;

            for (const auto& entry : *catalogue["fileLists"][juce::Identifier (product["PRODUCT_ID"].toString())]["files"].getArray())
            {
                const auto file = juce::File (library).getChildFile (entry["NAME"].toString().fromFirstOccurrenceOf ("/", false, false));
                juce::MemoryBlock data;

                if (file.existsAsFile()
                    && (! file.loadFileAsData (data) || (juce::int64) data.getSize() != (juce::int64) entry["SIZE"]
                        || (juce::int64) Quelm::crc32c (data) != (juce::int64) entry["CRC32C"]))
                    broken.add (file.getFullPathName());
            }
        }

        EXPECT_TRUE (broken.isEmpty()) << broken.joinIntoString ("\n");
    }
}

/** Whether the signal waits for the process, not yet taken by any of its
    threads; not once the process has ended, which a signal may do. */
bool unattendedSignalIsPending (pid_t pid, int signal)
{
    const auto status = juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
    const auto bit = 1ull << (signal - 1);

    if (status.isEmpty() || status.joinIntoString ("\n").contains ("State:\tZ"))
        return false;

    for (const auto& line : status)
        if (line.startsWith ("SigPnd:") || line.startsWith ("ShdPnd:"))
            if ((std::stoull (line.substring (7).trim().toStdString(), nullptr, 16) & bit) != 0)
                return true;

    return false;
}

// A run that ends early, signalled as it ends or while it signs in, however
// the signal is sent: its last line, in the output and in the log file, is
// the verdict or says that the run was interrupted, and the exit code is the
// signal's. One kill of the group reaches the program twice and is one.
TEST_F (UnattendedInstall, ASignalAsTheRunEndsLeavesTheVerdictOrTheInterruptionLast)
{
    enum class UnattendedSignalWay
    {
        atShutdownStep,   // SIGTERM while the run is held at a step of its shutdown
        timeoutInt,       // `timeout -s INT`, while the sign-in is held back
        programThenGroup, // SIGINT to the program, then to its process group, as `timeout` sends it
    };

    struct UnattendedSignalRow
    {
        const char* what;
        bool nothingListens; // else the server refuses the password, or holds the sign-in back
        UnattendedSignalWay way;
        const char* step; // of the shutdown, where SIGTERM comes
        int exitCode;
        const char* lastLineStart;
        const char* lastLinePart;
    };

    const char* const refused = "Sign in failed: The e-mail address or the password is not correct.";
    const char* const interrupted = "Unattended install: interrupted by SIGINT";
    const UnattendedSignalRow rows[] = {
        { "SIGTERM as the shutdown begins, the password refused", false, UnattendedSignalWay::atShutdownStep, "begun", 143,
            refused, "" },
        { "SIGTERM as the verdict is about to be written, nothing listening", true, UnattendedSignalWay::atShutdownStep,
            "verdict", 143, "Sign in failed: ", "connect to 127.0.0.1" },
        { "SIGTERM once the log is closed, the password refused", false, UnattendedSignalWay::atShutdownStep, "log-closed",
            143, refused, "" },
        { "timeout -s INT while signing in", false, UnattendedSignalWay::timeoutInt, nullptr, 130, interrupted, "" },
        { "SIGINT to the program and its group while signing in", false, UnattendedSignalWay::programThenGroup, nullptr, 130,
            interrupted, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        server->reset();

        const TempFolder rootFolder, marks;
        auto variables = environment (row.nothingListens ? juce::String ("https://127.0.0.1:1") : server->url(),
            rootFolder.get(), TestCertificates::get().caFile);
        juce::StringArray prefix, program;
        bool sent = false;
        std::function<bool (pid_t)> whileRunning;

        if (row.way == UnattendedSignalWay::atShutdownStep)
        {
            variables["ARDENO_HELD_STEPS"] = "shutdown";
            variables["ARDENO_HELD_MARKS"] = marks.get().getFullPathName().toStdString();
            program = { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                app_tests::heldApplicationArgument };

            whileRunning = [&] (pid_t pid)
            {
                for (const auto* step : { "begun", "verdict", "log-closed" })
                {
                    const auto mark = marks / app_tests::heldApplicationMark ("shutdown", step);

                    if (! mark.withFileExtension ("reached").exists() || mark.withFileExtension ("go").exists())
                        continue;

                    // Taken by the run before it goes on.
                    if (juce::String (step) == row.step && ! sent)
                    {
                        sent = ::kill (pid, SIGTERM) == 0;
                        for (int i = 0; sent && i < 30000 && unattendedSignalIsPending (pid, SIGTERM); ++i)
                            juce::Thread::sleep (1);
                    }

                    mark.withFileExtension ("go").create();
                }

                return false;
            };
        }
        else
        {
            server->addFault ("/login/", juce::JSON::parse (R"({ "hold": true })"));
        }

        if (row.way == UnattendedSignalWay::timeoutInt)
        {
            // Up while the sign-in is held back, or at any moment before: each serves.
            prefix = { "/usr/bin/timeout", "-s", "INT", "--preserve-status", "3" };
            sent = true;
        }

        if (row.way == UnattendedSignalWay::programThenGroup)
        {
            // In a group of its own, which it leads, as `timeout` makes one.
            prefix = { "/usr/bin/setsid" };

            whileRunning = [&] (pid_t pid)
            {
                const auto requests = server->requests();
                const auto signingIn = std::any_of (requests.begin(), requests.end(), [] (const juce::var& request)
                    {
                        return request["path"].toString().startsWith ("/login/");
                    });

                if (sent || ! signingIn || ::getpgid (pid) != pid)
                    return false;

                // The second comes after the first is taken, as it may from `timeout`.
                sent = ::kill (pid, SIGINT) == 0;
                for (int i = 0; sent && i < 30000 && unattendedSignalIsPending (pid, SIGINT); ++i)
                    juce::Thread::sleep (1);
                ::kill (-pid, SIGINT);
                return false;
            };
        }

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password",
                                                      row.nothingListens || row.way != UnattendedSignalWay::atShutdownStep
                                                          ? demoPassword
                                                          : "wrong password 123" },
            variables, 60000, prefix, whileRunning, program);
        const auto [outputLast, logLast] = unattendedLastLines (run.output, rootFolder.get());

        ASSERT_TRUE (sent) << run.output;
        EXPECT_EQ (run.exitCode, row.exitCode) << run.output;
        EXPECT_TRUE (outputLast.startsWith (row.lastLineStart) && outputLast.contains (row.lastLinePart)) << run.output;
        EXPECT_EQ (logLast, outputLast);
    }
}

} // namespace

namespace
{
/** A folder of the user's that no one else may see into, holding an archive
    of a listed skin and one of a retired skin, with their modes. */
struct UnattendedPrivateSkins
{
    juce::File folder;

    /** listed: a folder of the listed archives to copy, with their times,
        in place of the user's own archive of a listed name. */
    bool make (const juce::File& where, uid_t owner, gid_t group, const juce::File& listed)
    {
        folder = where;
        juce::StringArray names { "Carbon [real].zip" };

        if (! folder.createDirectory() || ! folder.getChildFile ("Carbon [real].zip").replaceWithText ("kept by the user"))
            return false;

        if (listed == juce::File())
        {
            names.add ("Graphite.zip");

            if (! folder.getChildFile ("Graphite.zip").replaceWithText ("the user's own archive"))
                return false;
        }

        for (const auto& archive : listed.findChildFiles (juce::File::findFiles, false, "*.zip"))
        {
            const auto copy = folder.getChildFile (archive.getFileName());
            names.add (copy.getFileName());

            if (! archive.copyFileTo (copy) || ! copy.setLastModificationTime (archive.getLastModificationTime()))
                return false;
        }

        for (const auto& name : names)
        {
            const auto path = folder.getChildFile (name).getFullPathName();

            if (::chmod (path.toRawUTF8(), 0600) != 0 || ::chown (path.toRawUTF8(), owner, group) != 0)
                return false;
        }

        return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0
               && ::chown (folder.getFullPathName().toRawUTF8(), owner, group) == 0;
    }

    /** Each entry with its mode and content, to compare before and after. */
    juce::StringArray state() const
    {
        juce::StringArray entries;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                 juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            struct stat info
            {
            };
            ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info);
            entries.add (entry.getFile().getFileName() + " " + juce::String::toHexString ((int) (info.st_mode & 07777)) + " "
                         + entry.getFile().loadFileAsString());
        }

        struct stat own
        {
        };
        ::stat (folder.getFullPathName().toRawUTF8(), &own);
        entries.add ("folder " + juce::String::toHexString ((int) (own.st_mode & 07777)) + ", changed "
                     + juce::String ((juce::int64) own.st_mtim.tv_sec) + "." + juce::String ((juce::int64) own.st_mtim.tv_nsec));
        entries.sort (false);
        return entries;
    }
};
} // namespace

TEST_F (UnattendedInstall, AMissingSkinsFolderThatAnotherUserLinkedIsRefusedAndFailsTheRun)
{
    struct UnattendedSkinsCase
    {
        const char* runAs;
        bool asRoot;
        bool listedArchivesThere; // the check would find the product whole through the link
    };

    const UnattendedSkinsCase cases[] = {
        { "root", true, false },
        { "root", true, true },
        { "an unprivileged user", false, false },
        { "an unprivileged user", false, true },
    };

    juce::StringArray leftOut;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.runAs) + (c.listedArchivesThere ? ", the listed archives there" : ", one of the user's own"));
        Unprivileged user;

        // Root's rows hand the link to nobody; the others run as nobody.
        const auto* strangerAccount = ::getpwnam ("nobody");
        if (! runsAsRoot() || strangerAccount == nullptr || (! c.asRoot && ! makeUnprivileged (user)))
        {
            leftOut.addIfNotAlreadyThere (juce::String ("run as ") + c.runAs
                                          + (c.asRoot ? ": needs root and the user nobody" : ": needs root, the user nobody and setpriv"));
            continue;
        }

        struct stat home
        {
        };
        if (! c.asRoot)
        {
            ASSERT_EQ (::stat (user.nobody->getHome().getFullPathName().toRawUTF8(), &home), 0);
        }

        const auto rootFolder = c.asRoot ? root.get() : user.rootFolder;
        rootFolder.deleteRecursively();
        rootFolder.createDirectory();
        if (! c.asRoot)
            ::chown (rootFolder.getFullPathName().toRawUTF8(), home.st_uid, home.st_gid);

        auto run = [&]
        {
            return c.asRoot ? install (demoUser, demoPassword) : installUnprivileged (user);
        };

        // The first install without the skins.
        auto withoutSkins = juce::JSON::parse (juce::JSON::toString (catalogue));
        auto* pelorinExpansions = withoutSkins["owned"]["data"]["PELORIN"]["exp"].getArray();
        ASSERT_NE (pelorinExpansions, nullptr);
        pelorinExpansions->removeIf ([] (const juce::var& product)
            {
                return product["DISPLAY_NAME"] == juce::var ("Pelorin Skins");
            });
        server->setCatalogue (withoutSkins);

        // A run without administrator rights names the plug-in packages it left out and ends with 1.
        const auto first = run();
        ASSERT_EQ (first.exitCode, c.asRoot ? 0 : 1) << first.output;

        const Quelm::JsonFile familySettings (rootFolder.getChildFile ("Users/Shared/Quelm/pelorin/settings.json"));
        const juce::File library (familySettings.get<juce::String> ("/library_folder", {}));
        ASSERT_TRUE (library.isDirectory()) << first.output;

        // Made with the library, empty: gone since, as from a library made
        // before its content folders were made with it.
        ASSERT_TRUE (library.getChildFile ("Skins").deleteFile());

        // Another user claims the missing name with a link to the user's private folder.
        const uid_t owner = c.asRoot ? 0 : home.st_uid;
        const gid_t ownerGroup = c.asRoot ? 0 : home.st_gid;
        const uid_t stranger = c.asRoot ? strangerAccount->pw_uid : (uid_t) 54321;
        UnattendedPrivateSkins mine;
        ASSERT_TRUE (mine.make (rootFolder.getChildFile ("private"), owner, ownerGroup,
            c.listedArchivesThere ? demo.get().getChildFile ("static/content/1103/Skins") : juce::File()));
        const auto before = mine.state();
        const auto link = library.getChildFile ("Skins");
        ASSERT_EQ (::symlink (mine.folder.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), stranger, stranger), 0);

        // The skins are the account's again.
        server->setCatalogue (catalogue);
        const auto second = run();

        EXPECT_EQ (mine.state(), before) << second.output;
        EXPECT_EQ (second.exitCode, 1) << second.output;
        EXPECT_TRUE (second.output.contains ("\"Skins\" is a link of another user")) << second.output;
        EXPECT_FALSE (second.output.contains ("already up to date")) << second.output;
    }

    if (! leftOut.isEmpty())
        GTEST_SKIP() << leftOut.joinIntoString ("; ");
}

namespace
{
/** Every entry below the folder whose mode is not the one the program
    gives it: folders 0755 but for those that take every user's entries
    (01777), files 0644. */
juce::StringArray unattendedModesOtherThanExpected (const juce::File& top, const juce::StringArray& openToAll)
{
    juce::StringArray wrong;

    for (const auto& entry : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFilesAndDirectories,
             juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        const auto name = file.getRelativePathFrom (top);
        const bool folder = entry.isDirectory();
        const int expected = ! folder ? 0644 : openToAll.contains (name) ? 01777
                                                                         : 0755;

        if (modeOf (file) != expected)
            wrong.add (name + " " + juce::String::formatted ("%o", modeOf (file)));
    }

    return wrong;
}
} // namespace

TEST_F (UnattendedInstall, WhatTheRunMakesHasTheSameModesWhateverTheUmask)
{
    const juce::StringArray sharedOpenToAll { "Quelm", "Quelm/User Content", "Quelm/User Content/brenmar",
        "Quelm/User Content/orvant", "Quelm/User Content/pelorin", "Quelm/brenmar", "Quelm/orvant", "Quelm/pelorin" };
    const juce::StringArray librariesOpenToAll { "Quelm/Brenmar library", "Quelm/Pelorin library" };

    for (const mode_t mask : { 000u, 077u, 002u })
    {
        SCOPED_TRACE ("umask " + juce::String::formatted ("%03o", mask));
        // The machine's folder of homes is there before any run.
        root.get().deleteRecursively();
        makeFolderWithMode (root.get().getChildFile ("Users"), 0755);

        ApplicationProcess::Result run;
        {
            const ScopedUmask umask (mask);
            run = install (demoUser, demoPassword);
        }
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto shared = root.get().getChildFile ("Users/Shared");
        const auto presets = root.get().getChildFile ("Library/Audio/Presets");
        ASSERT_TRUE (shared.getChildFile ("Quelm/pelorin/settings.json").existsAsFile());
        ASSERT_TRUE (presets.getChildFile ("Quelm/Pelorin library/Samples/Factory/Factory Wave 01.plrs").existsAsFile());

        EXPECT_EQ (unattendedModesOtherThanExpected (shared, sharedOpenToAll), juce::StringArray());
        EXPECT_EQ (unattendedModesOtherThanExpected (presets, librariesOpenToAll), juce::StringArray());

        for (const auto& chain : { root / "Library", root / "Library/Audio", presets })
            EXPECT_EQ (modeOf (chain), 0755) << chain.getFullPathName();
    }
}

TEST_F (UnattendedInstall, AFullDriveUnderTheSharedFolderIsReportedAsFull)
{
    const ScopedTmpfsMount drive (root.get().getChildFile ("Users/Shared/Quelm"), "size=64k");
    if (! drive.isMounted())
        GTEST_SKIP() << drive.getError();

    // Filled to the last block.
    {
        juce::FileOutputStream filler (root.get().getChildFile ("Users/Shared/Quelm/filler"));
        const std::vector<char> block (4096, 'x');
        while (filler.write (block.data(), block.size()) && filler.getStatus().wasOk())
            filler.flush();
    }

    const auto run = install (demoUser, demoPassword, 60000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: Error: The drive that holds "
                                      + root.get().getChildFile ("Users/Shared/Quelm").getFullPathName() + " is full"))
        << run.output;
    EXPECT_FALSE (run.output.contains ("fix file permissions")) << run.output;
}

// A folder of this user's own that a full drive holds: the line says the
// drive is full, and where, once; nothing tells the user to fix permissions.
TEST_F (UnattendedInstall, AFullDriveBelowTheHomeOrTheLibraryIsReportedAsFull)
{
    struct FullDriveRow
    {
        const char* where;
        juce::String mountPoint; // below the root folder
        const char* options;
        juce::String named; // the folder the line names
    };

    const juce::String home = "Users/" + juce::String (::getpwuid (::geteuid())->pw_name);

    for (const auto& row : { FullDriveRow { "the home", home, "size=64k,mode=0700", home + "/Library/Caches/Quelm Ardeno" },
             FullDriveRow { "the library", "Library/Audio/Presets", "size=64k,mode=1777", "Library/Audio/Presets/Quelm" } })
    {
        SCOPED_TRACE (row.where);
        TempFolder rootFolder;
        const ScopedTmpfsMount drive (rootFolder.get().getChildFile (row.mountPoint), row.options);
        if (! drive.isMounted())
            GTEST_SKIP() << drive.getError();

        // Filled to the last block.
        {
            juce::FileOutputStream filler (rootFolder.get().getChildFile (row.mountPoint + "/filler"));
            const std::vector<char> block (4096, 'x');
            while (filler.write (block.data(), block.size()) && filler.getStatus().wasOk())
                filler.flush();
        }

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url(), rootFolder.get(), TestCertificates::get().caFile), 60000);
        const auto line = run.output.fromFirstOccurrenceOf ("drive that holds " + rootFolder.get().getChildFile (row.named).getFullPathName(),
                                        false, false)
                              .upToFirstOccurrenceOf ("\n", false, false);

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (line.contains (" is full")) << run.output;
        EXPECT_FALSE (run.output.containsIgnoreCase ("make it writable")) << run.output;

        // Each line once.
        juce::StringArray errors;
        for (const auto& logged : juce::StringArray::fromLines (run.output))
            if (logged.contains ("ERR  - "))
                errors.add (logged.fromFirstOccurrenceOf ("ERR  - ", false, false));
        auto distinct = errors;
        distinct.removeDuplicates (false);
        EXPECT_EQ (distinct.size(), errors.size()) << run.output;
    }
}

TEST_F (UnattendedInstall, ASecondUserOfTheMachineIsToldWhoseLibraryAndSettingsStopTheRun)
{
    Unprivileged user;
    if (! runsAsRoot() || ! makeUnprivileged (user))
        GTEST_SKIP() << "needs root and an unprivileged user, to run as two users of one machine";

    // One machine: root's folders, and a home for each user.
    ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), 0755), 0);
    makeFolderWithMode (root.get().getChildFile ("Users"), 0755);
    const auto home = makeFolderWithMode (root.get().getChildFile ("Users/nobody"), 0755);
    const auto* account = ::getpwnam ("nobody");
    ASSERT_NE (account, nullptr);
    ASSERT_EQ (::chown (home.getFullPathName().toRawUTF8(), account->pw_uid, account->pw_gid), 0);

    const auto first = install (demoUser, demoPassword);
    ASSERT_EQ (first.exitCode, 0) << first.output;

    const auto secondRun = [&]
    {
        return ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url(), root.get(), user.caFile), 60000, user.prefix);
    };

    // The shared application folder comes first; past it, the library and the settings that choose it.
    const auto second = secondRun();
    EXPECT_EQ (second.exitCode, 1) << second.output;
    EXPECT_TRUE (second.output.contains (root.get().getChildFile ("Library/Application Support/Quelm").getFullPathName()
                                         + " cannot be written by this user: the folder belongs to the user root"))
        << second.output;

    makeFolderWithMode (root.get().getChildFile ("Library/Application Support/Quelm"), 01777);
    const auto third = secondRun();
    EXPECT_EQ (third.exitCode, 1) << third.output;
    // The library itself is open to all and sticky: what stops this user is what root keeps in it.
    EXPECT_TRUE (third.output.contains ("of Brenmar cannot be written by this user: its folder \"NKS\" belongs to the user root; its "
                                        "folder \"Presets\" belongs to the user root"))
        << third.output;
    EXPECT_FALSE (third.output.contains ("the folder belongs to the user root")) << third.output;
    EXPECT_TRUE (third.output.contains (root.get().getChildFile ("Users/Shared/Quelm/brenmar/settings.json").getFullPathName()
                                        + ") belong to the user root"))
        << third.output;

    for (const auto* run : { &second, &third })
        EXPECT_FALSE (run->output.contains ("or choose another library folder")) << run->output;

    // What this user can do: a library folder of its own, kept in its own settings.
    EXPECT_TRUE (third.output.contains ("Choose a library folder of this user's own for Brenmar in the settings page")) << third.output;
    EXPECT_TRUE (third.output.contains ("\"library_folders/brenmar\" in " + home.getFullPathName() + "/Library/Application Support/Quelm/ardeno/settings.json"))
        << third.output;
    EXPECT_FALSE (third.output.contains ("have an administrator give")) << third.output;

    // The second user chooses a library folder of its own for each family,
    // written where the settings page keeps it: its runs install there, and
    // the first user's settings stay as they were.
    std::map<juce::String, juce::String> firstUsersSettings;
    const auto ownSettingsFile = home.getChildFile ("Library/Application Support/Quelm/ardeno/settings.json");
    ASSERT_TRUE (ownSettingsFile.existsAsFile()) << third.output;
    Quelm::JsonFile ownSettings (ownSettingsFile);
    juce::StringArray ownLibraries;

    for (const auto& entry : juce::RangedDirectoryIterator (root.get().getChildFile ("Users/Shared/Quelm"), false, "*",
             juce::File::findDirectories))
    {
        const auto familySettings = entry.getFile().getChildFile ("settings.json");
        if (! familySettings.existsAsFile())
            continue;

        firstUsersSettings[familySettings.getFullPathName()] = familySettings.loadFileAsString();

        if (Quelm::JsonFile (familySettings).get<juce::String> ("/library_folder", {}).isNotEmpty())
        {
            const auto own = home.getChildFile ("Libraries/" + entry.getFile().getFileName() + " library");
            ownSettings.set ("/library_folders/" + entry.getFile().getFileName(), own.getFullPathName());
            ownLibraries.add (own.getFullPathName());
        }
    }

    ASSERT_FALSE (ownLibraries.isEmpty());
    ASSERT_TRUE (ownSettings.save());
    ASSERT_EQ (::chown (ownSettingsFile.getFullPathName().toRawUTF8(), account->pw_uid, account->pw_gid), 0);
    ASSERT_EQ (::chmod (ownSettingsFile.getFullPathName().toRawUTF8(), 0600), 0);

    const auto fourth = secondRun();
    EXPECT_EQ (fourth.exitCode, 0) << fourth.output;
    EXPECT_TRUE (fourth.output.contains ("Unattended install: finished")) << fourth.output;

    for (const auto& library : ownLibraries)
        EXPECT_FALSE (juce::File (library).findChildFiles (juce::File::findFiles, true).isEmpty()) << library;

    for (const auto& [file, text] : firstUsersSettings)
        EXPECT_EQ (juce::File (file).loadFileAsString(), text) << file;

    const auto firstAgain = install (demoUser, demoPassword);
    EXPECT_EQ (firstAgain.exitCode, 0) << firstAgain.output;
    EXPECT_TRUE (firstAgain.output.contains ("everything else is already up to date; left out, as said above: Orvant")) << firstAgain.output;
}

TEST_F (UnattendedInstall, ALibraryFolderChosenInSettingsOthersCanChangeIsIgnoredAndTheRunSaysSo)
{
    const auto* shared = ::getgrnam ("users");
    if (! runsAsRoot() || shared == nullptr)
        GTEST_SKIP() << "needs root and the group users, to leave the settings writable by a shared group";

    // Saved under umask 002 by hand, in a group that others are in.
    const auto settingsFile = root.get().getChildFile ("Users/Shared/Quelm/pelorin/settings.json");
    const auto chosen = root.get().getChildFile ("Chosen library");
    makeFolderWithMode (root.get().getChildFile ("Users"), 0755);
    makeFolderWithMode (root.get().getChildFile ("Users/Shared"), 0755);
    makeFolderWithMode (root.get().getChildFile ("Users/Shared/Quelm"), 01777);
    makeFolderWithMode (settingsFile.getParentDirectory(), 01777);
    makeFileWithMode (settingsFile, "{ \"library_folder\": " + chosen.getFullPathName().quoted() + " }", 0664);
    ASSERT_EQ (::chown (settingsFile.getFullPathName().toRawUTF8(), 0, shared->gr_gid), 0);

    const auto run = install (demoUser, demoPassword);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (chosen.exists());
    EXPECT_TRUE (run.output.contains ("Unattended install: the settings of Pelorin in " + settingsFile.getFullPathName()
                                      + " were ignored (it can be changed by other users)"))
        << run.output;
}

/** A user of a shared root: its home there, with a library folder of its
    own chosen in its own settings for each family with content when asked,
    and the command that runs the program as that user. */
struct UnattendedSharedRootUser
{
    UnattendedSharedRootUser (const char* loginToUse, const juce::File& rootFolder, bool ownChoices) : login (loginToUse)
    {
        const auto* account = ::getpwnam (loginToUse);
        if (account == nullptr)
            return;

        uid = account->pw_uid;
        gid = account->pw_gid;
        home = rootFolder.getChildFile ("Users/" + login);
        ownSettingsFile = home.getChildFile ("Library/Application Support/Quelm/ardeno/settings.json");

        for (auto folder = ownSettingsFile.getParentDirectory();; folder = folder.getParentDirectory())
        {
            makeFolderWithMode (folder, 0700);
            EXPECT_EQ (::chown (folder.getFullPathName().toRawUTF8(), uid, gid), 0);

            if (folder == home)
                break;
        }

        juce::String choices;
        for (const auto* family : { "pelorin", "brenmar" })
            if (ownChoices)
                choices << (choices.isEmpty() ? "" : ", ") << juce::String (family).quoted() << ": "
                        << home.getChildFile ("Libraries/" + juce::String (family)).getFullPathName().quoted();

        makeFileWithMode (ownSettingsFile, "{ \"library_folders\": { " + choices + " } }", 0600);
        found = ::chown (ownSettingsFile.getFullPathName().toRawUTF8(), uid, gid) == 0;
    }

    juce::StringArray command() const
    {
        return { "/usr/bin/setpriv", "--reuid=" + juce::String ((int) uid), "--regid=" + juce::String ((int) gid),
            "--clear-groups", "--", "/usr/bin/env", "HOME=" + home.getFullPathName() };
    }

    juce::String login;
    uid_t uid = 0;
    gid_t gid = 0;
    juce::File home, ownSettingsFile;
    bool found = false;
};

/** A root shared by several users, prepared as the README has an
    administrator prepare it. */
static void unattendedPrepareSharedRoot (const juce::File& root)
{
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0755), 0);
    juce::StringArray command { "/usr/bin/install", "-d", "-o", "root", "-g", "root", "-m", "1777" };

    for (const auto* folder : { "Users", "Users/Shared", "Users/Shared/Quelm", "Library/Application Support/Quelm",
             "Library/Audio/Presets/Quelm" })
        command.add (root.getChildFile (folder).getFullPathName());

    const auto prepared = demo_catalogue::runProcess (command);
    ASSERT_EQ (prepared.exitCode, 0) << prepared.output;
}

// Several users in turn on one root, in either order, as an administrator
// prepared it: the first user's library is chosen in the shared settings its
// run makes, the others choose their own; each later user's first-run flags
// are kept in its own settings, beside its library choice, so no run logs an
// error but the plug-in packages it leaves out, or checks everything in
// depth again.
TEST_F (UnattendedInstall, UsersOfASharedRootInAnyOrderEachRunTheFirstRunPassOnceWithoutErrors)
{
    Unprivileged nobody;
    if (! runsAsRoot() || ! makeUnprivileged (nobody))
        GTEST_SKIP() << "needs root and an unprivileged user, to run as two users of one machine";

    const struct
    {
        const char* what;
        std::vector<const char*> logins; // in the order they run; "daemon" stands in for a second user
        int runs;
    } orders[] = {
        { "one user, then another", { "nobody", "daemon" }, 3 },
        { "root first", { "root", "nobody" }, 1 },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.what);
        const TempFolder sharedRoot;
        unattendedPrepareSharedRoot (sharedRoot.get());

        std::vector<std::unique_ptr<UnattendedSharedRootUser>> users;
        for (const auto* login : order.logins)
        {
            users.push_back (std::make_unique<UnattendedSharedRootUser> (login, sharedRoot.get(), ! users.empty()));
            ASSERT_TRUE (users.back()->found) << login;
        }

        std::map<juce::String, juce::String> firstUsersSettings;

        for (const auto& user : users)
        {
            for (int number = 1; number <= order.runs; ++number)
            {
                SCOPED_TRACE (user->login + ", run " + juce::String (number));
                const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
                    environment (server->url(), sharedRoot.get(), nobody.caFile), 120000, user->command());

                // Only root installs the plug-in packages; every other run names them.
                const auto rightsLine = "plug-in packages need administrator rights";
                EXPECT_EQ (run.exitCode, run.output.contains (rightsLine) ? 1 : 0) << run.output;
                EXPECT_EQ (run.output.contains (rightsLine), user->uid != 0 && users.front()->uid != 0)
                    << run.output;
                EXPECT_TRUE (run.output.contains ("Unattended install: finished")
                             || run.output.contains ("Unattended install: everything is already up to date"))
                    << run.output;
                for (const auto& line : juce::StringArray::fromLines (run.output))
                    EXPECT_TRUE (! line.contains ("ERR") || line.contains (rightsLine)) << line;
                EXPECT_EQ (run.output.contains ("First run of "), number == 1) << run.output;
            }

            if (firstUsersSettings.empty())
                for (const auto& file : sharedRoot.get().getChildFile ("Users/Shared/Quelm").findChildFiles (juce::File::findFiles, true, "settings.json"))
                    firstUsersSettings[file.getFullPathName()] = file.loadFileAsString();
        }

        // The first user's settings hold its flags and are as its runs left
        // them, and the library they choose is its own; the later users'
        // flags are beside their library choices, where their content went.
        ASSERT_FALSE (firstUsersSettings.empty());
        for (const auto& [file, text] : firstUsersSettings)
        {
            const Quelm::JsonFile familySettings { juce::File (file) };
            EXPECT_EQ (juce::File (file).loadFileAsString(), text) << file;
            EXPECT_TRUE (familySettings.get<bool> ("/deep_verified", false)) << file;

            struct stat library
            {
            };
            if (const auto folder = familySettings.get<juce::String> ("/library_folder", {}); folder.isNotEmpty())
            {
                ASSERT_EQ (::stat (folder.toRawUTF8(), &library), 0) << folder;
                EXPECT_EQ (library.st_uid, users.front()->uid) << folder;
            }
        }

        for (const auto& user : users)
        {
            const bool first = user == users.front();
            const Quelm::JsonFile ownSettings (user->ownSettingsFile);
            const auto text = user->ownSettingsFile.loadFileAsString();
            EXPECT_EQ (ownSettings.get<bool> ("/deep_verified/pelorin", false), ! first) << text;
            EXPECT_EQ (ownSettings.get<bool> ("/deep_verified/brenmar", false), ! first) << text;
            EXPECT_EQ (ownSettings.get<juce::String> ("/library_folders/pelorin", {}).isNotEmpty(), ! first) << text;

            if (! first)
            {
                EXPECT_FALSE (user->home.getChildFile ("Libraries/pelorin").findChildFiles (juce::File::findFiles, true).isEmpty())
                    << user->login;
            }
        }
    }
}

/** A user's first run standing in the test runner, held at each family's
    claim (tests/app/HeldApplicationStandIn.h): where it waits, the word to
    go on, and how it ended. */
struct UnattendedHeldRun
{
    UnattendedHeldRun (const juce::File& folderToUse, const UnattendedSharedRootUser& user) : folder (folderToUse)
    {
        makeFolderWithMode (folder, 0700);
        EXPECT_EQ (::chown (folder.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);
    }

    /** The steps it waits at, as "family-claim Pelorin". */
    juce::StringArray waiting() const
    {
        juce::StringArray marks;
        for (const auto& reached : folder.findChildFiles (juce::File::findFiles, false, "*.reached"))
            if (! reached.withFileExtension ("go").exists())
                marks.add (reached.getFileNameWithoutExtension());
        return marks;
    }

    void release (const juce::String& mark) const { folder.getChildFile (mark + ".go").create(); }

    juce::File folder;
    std::atomic<bool> ended { false };
    ApplicationProcess::Result result;
};

// Two users' first runs at the same moment on a shared root: v without a
// library choice of its own, b with its own for each family with content, as
// the README tells a second user. Both stand at each family's claim, and one
// goes through it before the other, in either order. Whoever came first,
// both users' runs then end well, each with its library: b's own, and the
// family's default, which v's settings choose. The family without content
// has no shared settings: nobody's run makes them.
TEST_F (UnattendedInstall, TwoFirstRunsAtOnceOneWithItsOwnChoicesLeaveBothUsersRunsWithoutErrors)
{
    Unprivileged nobody;
    if (! runsAsRoot() || ! makeUnprivileged (nobody))
        GTEST_SKIP() << "needs root and an unprivileged user, to run as two users of one machine";

    const auto ownerOf = [] (const juce::File& entry)
    {
        struct stat info
        {
        };
        return ::stat (entry.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
    };

    const auto endsWell = [] (const ApplicationProcess::Result& run)
    {
        EXPECT_EQ (run.exitCode, 0) << run.output;
        for (const auto& line : juce::StringArray::fromLines (run.output))
            EXPECT_FALSE (line.contains ("ERR")) << line;
    };

    for (const bool ownChoicesFirst : { true, false })
    {
        SCOPED_TRACE (ownChoicesFirst ? "the run with choices of its own through each claim first" : "the run without through each claim first");
        const TempFolder sharedRoot, marks;
        unattendedPrepareSharedRoot (sharedRoot.get());
        ASSERT_EQ (::chmod (marks.get().getFullPathName().toRawUTF8(), 0755), 0);

        // Installed by the administrator: no run of the users needs rights.
        for (const auto& package : (demo / "static/packages").findChildFiles (juce::File::findFiles, false, "*.pkg"))
        {
            const auto installed = demo_catalogue::runProcess ({ demo_catalogue::installerTool().getFullPathName(), "-pkg",
                package.getFullPathName(), "-target", sharedRoot.get().getFullPathName() });
            ASSERT_EQ (installed.exitCode, 0) << installed.output;
        }

        const UnattendedSharedRootUser v ("nobody", sharedRoot.get(), false), b ("daemon", sharedRoot.get(), true);
        ASSERT_TRUE (v.found && b.found);
        UnattendedHeldRun vRun (marks / "v", v), bRun (marks / "b", b);
        auto& first = ownChoicesFirst ? bRun : vRun;
        auto& second = ownChoicesFirst ? vRun : bRun;

        const auto start = [&] (const UnattendedSharedRootUser& user, UnattendedHeldRun& run)
        {
            auto variables = environment (server->url(), sharedRoot.get(), nobody.caFile);
            variables["ARDENO_HELD_STEPS"] = "family-claim,family-claimed";
            variables["ARDENO_HELD_MARKS"] = run.folder.getFullPathName().toStdString();
            const juce::StringArray program { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                app_tests::heldApplicationArgument };

            return std::thread ([&run, variables, program, command = user.command()]
                {
                    run.result = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
                        variables, 120000, command, nullptr, program);
                    run.ended = true;
                });
        };

        auto vThread = start (v, vRun);
        auto bThread = start (b, bRun);

        // Both at a family's claim, the first goes through it; the second
        // follows once the first has claimed, or left the claim to others.
        juce::StringArray together, claimedByFirst;
        while (! first.ended || ! second.ended)
        {
            const auto secondWaits = second.waiting();

            for (const auto& mark : first.waiting())
            {
                const auto family = mark.fromFirstOccurrenceOf (" ", false, false);

                if (mark.startsWith ("family-claimed "))
                    claimedByFirst.add (family);
                else if (secondWaits.contains ("family-claim " + family))
                    together.add (family);
                else if (! second.ended)
                    continue;

                first.release (mark);
            }

            for (const auto& mark : secondWaits)
                if (mark.startsWith ("family-claimed ") || claimedByFirst.contains (mark.fromFirstOccurrenceOf (" ", false, false)) || first.ended)
                    second.release (mark);

            juce::Thread::sleep (1);
        }

        vThread.join();
        bThread.join();

        together.sort (true);
        EXPECT_EQ (together.joinIntoString (", "), "Brenmar, Orvant, Pelorin");

        for (const auto* run : { &vRun, &bRun })
        {
            SCOPED_TRACE (run == &vRun ? "v's first run" : "b's first run");
            endsWell (run->result);
        }

        for (const auto* user : { &v, &b })
        {
            SCOPED_TRACE (user->login + "'s next run");
            const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
                environment (server->url(), sharedRoot.get(), nobody.caFile), 120000, user->command());
            endsWell (run);
            EXPECT_FALSE (run.output.contains ("First run of ")) << run.output;
        }

        // Nobody needs it: each keeps what it records of it in its own settings.
        EXPECT_FALSE (sharedRoot.get().getChildFile ("Users/Shared/Quelm/orvant").exists());

        for (const juce::String family : { "Pelorin", "Brenmar" })
        {
            SCOPED_TRACE (family);
            const auto settingsFile = sharedRoot.get().getChildFile ("Users/Shared/Quelm/" + family.toLowerCase() + "/settings.json");
            const auto library = sharedRoot.get().getChildFile ("Library/Audio/Presets/Quelm/" + family + " library");
            const auto ownLibrary = b.home.getChildFile ("Libraries/" + family.toLowerCase());

            EXPECT_EQ (ownerOf (settingsFile), v.uid);
            EXPECT_EQ (Quelm::JsonFile (settingsFile).get<juce::String> ("/library_folder", {}), library.getFullPathName());
            EXPECT_EQ (ownerOf (library), v.uid);
            EXPECT_FALSE (library.findChildFiles (juce::File::findFiles, true).isEmpty());
            EXPECT_EQ (ownerOf (ownLibrary), b.uid);
            EXPECT_FALSE (ownLibrary.findChildFiles (juce::File::findFiles, true).isEmpty());
        }
    }
}

// Without the shared folder prepared, the first user's run does not make
// it for everyone: each run stops with a line saying what an
// administrator does, and names the owner of a folder another user made.
TEST_F (UnattendedInstall, ASharedFolderNotPreparedInASharedRootNamesWhatAnAdministratorDoes)
{
    Unprivileged nobody;
    const testing_support::AnotherUser other ("daemon");
    if (! runsAsRoot() || ! makeUnprivileged (nobody) || other.whyNot().isNotEmpty())
        GTEST_SKIP() << "needs root, an unprivileged user and the user daemon, to run as users of one machine";

    unattendedPrepareSharedRoot (root.get());
    const auto shared = root.get().getChildFile ("Users/Shared/Quelm");
    const UnattendedSharedRootUser user ("nobody", root.get(), false);
    ASSERT_TRUE (user.found);

    for (const bool othersFolder : { false, true })
    {
        SCOPED_TRACE (othersFolder ? "another user made it" : "missing");
        shared.deleteRecursively();

        if (othersFolder)
        {
            makeFolderWithMode (shared, 01777);
            other.giveAway (shared);
        }

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url(), root.get(), nobody.caFile), 60000, user.command());

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (shared.exists() && ! othersFolder);
        EXPECT_TRUE (run.output.contains (shared.getFullPathName().quoted() + (othersFolder ? " is another user's (daemon)" : " is missing")))
            << run.output;
        EXPECT_TRUE (run.output.contains ("sudo install -d -o root -g root -m 1777 " + shared.getFullPathName().quoted())) << run.output;
        EXPECT_FALSE (run.output.contains ("fix file permissions")) << run.output;
    }
}

// A family's own settings lose a brace by hand: the library they chose is
// not known, so nothing of that family goes anywhere, not to the default
// library either, and the run fails naming the file and where it goes wrong.
TEST_F (UnattendedInstall, AFamilysOwnSettingsThatDoNotReadLeaveTheFamilyOutNamingWhereTheyGoWrong)
{
    Unprivileged nobody;
    if (! runsAsRoot() || ! makeUnprivileged (nobody))
        GTEST_SKIP() << "needs root and an unprivileged user, to run as root and as a user";

    for (const auto* login : { "root", "nobody" })
    {
        SCOPED_TRACE (login);
        const TempFolder sharedRoot;
        unattendedPrepareSharedRoot (sharedRoot.get());
        const UnattendedSharedRootUser user (login, sharedRoot.get(), false);
        ASSERT_TRUE (user.found);

        // Made by this user's run before, choosing a library elsewhere.
        const auto settingsFile = sharedRoot.get().getChildFile ("Users/Shared/Quelm/pelorin/settings.json");
        const auto chosen = sharedRoot.get().getChildFile ("Studio/Pelorin");
        makeFolderWithMode (settingsFile.getParentDirectory(), 01777);
        const auto text = "{\n  \"library_folder\": " + chosen.getFullPathName().quoted() + "\n\n";
        makeFileWithMode (settingsFile, text, 0644);
        const auto before = settingsFile.loadFileAsString();

        for (const auto& entry : { settingsFile.getParentDirectory(), settingsFile })
            ASSERT_EQ (::chown (entry.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);

        const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
            environment (server->url(), sharedRoot.get(), nobody.caFile), 120000, user.command());

        juce::String verdict;
        for (const auto& line : juce::StringArray::fromLines (run.output))
            if (line.contains ("Unattended install: "))
                verdict = line;

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (verdict.contains ("Pelorin: the settings in " + settingsFile.getFullPathName().quoted())) << run.output;
        EXPECT_TRUE (verdict.contains ("line 4, column 1")) << run.output;
        EXPECT_FALSE (sharedRoot.get().getChildFile ("Library/Audio/Presets/Quelm/Pelorin library").exists()) << run.output;
        EXPECT_FALSE (chosen.exists());
        EXPECT_EQ (settingsFile.loadFileAsString(), before);

        // The other families are installed all the same.
        EXPECT_TRUE (sharedRoot.get().getChildFile ("Library/Audio/Presets/Quelm/Brenmar library").isDirectory()) << run.output;
    }
}

/** Another user's entry of the kind ("file", "FIFO", "link" or "folder")
    planted at the name, as that user could in a folder open to all. */
static void unattendedPlantOthersEntry (const AnotherUser& other, const juce::File& at, const juce::String& kind)
{
    if (kind == "file")
        ASSERT_TRUE (at.replaceWithText ("theirs"));
    else if (kind == "FIFO")
        ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0666), 0);
    else if (kind == "link")
        ASSERT_EQ (::symlink (at.getParentDirectory().getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    else
        ASSERT_TRUE (at.createDirectory());

    other.giveAway (at);
}

// The catalogue's one-shot downloads (a family's read-me, the news in the
// application folder) are part of the run: one answered slowly is waited
// for and written; one refused, too slow for its bounds, or kept out by
// another user's entry at its name is named in the summary with why, and
// fails the run as a download does.
TEST_F (UnattendedInstall, EveryOneShotDownloadIsWrittenOrNamedWithWhy)
{
    const AnotherUser other;
    if (! runsAsRoot() || other.whyNot().isNotEmpty())
        GTEST_SKIP() << "needs root, to plant another user's entries";

    // The news, into the application folder an administrator opened to all.
    ASSERT_TRUE ((demo / "static/news.json").replaceWithText ("{ \"news\": [] }"));
    auto* oneShots = catalogue["owned"]["auto-downloads"].getArray();
    ASSERT_NE (oneShots, nullptr);
    oneShots->add (juce::JSON::parse (R"({ "NAME": "$app$/news.json", "URL": "{{server}}/files/news.json" })"));
    server->setCatalogue (catalogue);
    const auto app = root.get().getChildFile ("Library/Application Support/Quelm");
    makeFolderWithMode (app, 01777);

    // A first install has every family's read-me.
    const auto first = install (demoUser, demoPassword);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    const auto presets = root.get().getChildFile ("Library/Audio/Presets/Quelm");
    const auto readMe = presets.getChildFile ("Brenmar library/Brenmar Read Me.txt");
    const auto expected = (demo / "static/auto/Brenmar Read Me.txt").loadFileAsString();
    EXPECT_EQ (readMe.loadFileAsString(), expected) << first.output;
    EXPECT_TRUE (presets.getChildFile ("Pelorin library/Pelorin Read Me.txt").existsAsFile()) << first.output;
    EXPECT_TRUE (app.getChildFile ("news.json").existsAsFile()) << first.output;

    const struct
    {
        const char* what;
        const char* fault;   // on the read-me
        const char* planted; // another user's entry at the news' name
        juce::String named;  // in the last line; empty: written, and the run ends 0
    } cases[] = {
        // 77 bytes over 5 s, well within the low-speed bound.
        { "answered slowly", R"({ "trickle": 5, "rate": 16 })", nullptr, {} },
        { "refused", R"({ "status": 404 })", nullptr, "\"$brenmar$/Brenmar Read Me.txt\" (the server answered 404)" },
        // Less than 100 bytes a second for 10 s.
        { "slower than its bound", R"({ "trickle": 40, "rate": 1 })", nullptr, "\"$brenmar$/Brenmar Read Me.txt\" (" },
        { "another user's file", nullptr, "file", app.getChildFile ("news.json").getFullPathName() + " (a file of the user nobody" },
        { "another user's FIFO", nullptr, "FIFO", app.getChildFile ("news.json").getFullPathName() + " (a FIFO of the user nobody" },
        { "another user's link", nullptr, "link", app.getChildFile ("news.json").getFullPathName() + " (a link of the user nobody" },
        { "another user's folder", nullptr, "folder", app.getChildFile ("news.json").getFullPathName() + " (a folder of the user nobody" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->reset();
        ASSERT_TRUE (readMe.deleteFile());
        const auto news = app.getChildFile ("news.json");
        if (::unlink (news.getFullPathName().toRawUTF8()) != 0)
            ::rmdir (news.getFullPathName().toRawUTF8());
        struct stat gone
        {
        };
        ASSERT_NE (::lstat (news.getFullPathName().toRawUTF8(), &gone), 0);

        if (c.fault != nullptr)
            server->addFault ("/files/auto/Brenmar", juce::JSON::parse (c.fault));
        if (c.planted != nullptr)
            unattendedPlantOthersEntry (other, news, c.planted);

        const auto run = install (demoUser, demoPassword);
        const auto [lastLine, lastLogged] = unattendedLastLines (run.output, root.get());

        if (c.named.isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (readMe.loadFileAsString(), expected) << run.output;
            EXPECT_FALSE (run.output.contains ("one-shot downloads not written")) << run.output;
            continue;
        }

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (lastLine.startsWith ("Unattended install: finished, but ")) << run.output;
        EXPECT_TRUE (lastLine.fromFirstOccurrenceOf ("one-shot downloads not written: ", false, false).contains (c.named)) << run.output;
        EXPECT_EQ (lastLogged, lastLine);

        // Another user's entry is theirs to remove: never this user's to open up.
        if (c.planted != nullptr)
        {
            EXPECT_TRUE (lastLine.contains ("its owner or an administrator can remove it")) << run.output;
            EXPECT_FALSE (lastLine.containsIgnoreCase ("writable")) << run.output;
        }
    }
}

// Another user's entry where a run's library goes, in a shared root as an
// administrator prepares it: the last line names the entry, what it is and
// whose, and asks nothing the user (or root) cannot do: not to make it
// writable, nor to run as the user who put it there.
TEST_F (UnattendedInstall, AnotherUsersEntryWhereTheLibraryGoesIsNamedWithItsKindAndOwner)
{
    Unprivileged nobody;
    const AnotherUser daemon ("daemon");
    if (! runsAsRoot() || ! makeUnprivileged (nobody) || daemon.whyNot().isNotEmpty())
        GTEST_SKIP() << "needs root, an unprivileged user and a third user";

    const struct
    {
        const char* planted; // at the library's name, or "NKS" for its content folder in the runner's library
        juce::String named;
    } entries[] = {
        { "folder", "the folder belongs to the user daemon" },
        { "file", "a file of the user daemon stands at its name" },
        { "FIFO", "a FIFO of the user daemon stands at its name" },
        { "link", "a link of the user daemon stands at its name" },
        { "NKS", "its folder \"NKS\" belongs to the user daemon" },
    };

    for (const auto* login : { "nobody", "root" })
    {
        for (const auto& e : entries)
        {
            SCOPED_TRACE (juce::String (login) + ", " + e.planted);
            const TempFolder sharedRoot;
            unattendedPrepareSharedRoot (sharedRoot.get());
            const UnattendedSharedRootUser user (login, sharedRoot.get(), false);
            ASSERT_TRUE (user.found);

            const auto library = sharedRoot.get().getChildFile ("Library/Audio/Presets/Quelm/Pelorin library");

            if (juce::String (e.planted) == "NKS")
            {
                makeFolderWithMode (library, 01777);
                ASSERT_EQ (::chown (library.getFullPathName().toRawUTF8(), user.uid, user.gid), 0);
                unattendedPlantOthersEntry (daemon, library.getChildFile ("NKS"), "folder");
            }
            else
            {
                unattendedPlantOthersEntry (daemon, library, e.planted);
            }

            const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
                environment (server->url(), sharedRoot.get(), nobody.caFile), 120000, user.command());
            const auto lastLine = unattendedLastLines (run.output, sharedRoot.get()).first;

            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (lastLine.contains (library.getFullPathName())) << run.output;
            EXPECT_TRUE (lastLine.contains (e.named + "; its owner or an administrator can remove it, or choose another library folder"))
                << run.output;
            EXPECT_FALSE (lastLine.containsIgnoreCase ("writable")) << run.output;
            EXPECT_FALSE (lastLine.contains ("run the install as")) << run.output;
        }
    }
}
