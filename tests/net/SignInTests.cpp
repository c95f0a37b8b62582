/*
 * Runs ServerLogin against a local content server and checks what it sends, what it stores on disk
 * and when the user counts as signed in. Requests are asynchronous; the fixture pumps the message
 * loop until the callback has delivered a result. The data folder is the state that passes from
 * one client to the next, so a second client on the same folder plays the next start of the
 * application. Faults set on the server alter single replies to show refusals, malformed answers,
 * odd cookies and lost connections.
 */
#include <gtest/gtest.h>

#include "net/ServerLogin.h"
#include "platform/PictureLimits.h"
#include "support/AppGlobals.h"
#include "support/Logging.h"
#include "tests/servers/TestServers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"

#include <juce_cryptography/juce_cryptography.h>

#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace testing_support;
using Quelm::DownloadManager;
using Quelm::ServerLogin;

namespace
{
// The blank, plus, at sign, parentheses and tilde are characters on which ways of escaping a form
// differ, so a wrong one changes the body.
const juce::String signInUserName ("ana lima+1@example.com");
const juce::String signInPassword ("S3cret (pass)~word");

juce::MemoryBlock avatarBytes()
{
    juce::MemoryBlock bytes ("\x89PNG\r\n\x1a\n", 8);
    // Appends the first byte of the int, which is its low byte on a little-endian machine. After
    // the eight bytes of the PNG signature come the values 0 to 199, 208 bytes in total.
    for (int i = 0; i < 200; ++i)
        bytes.append (&i, 1);
    return bytes;
}

// The empty name and password in the text are filled in from the constants, so sign-in and server
// agree on one spelling. Without extra files the "files" property is left out.
juce::var accountCatalogue (const juce::var& extraFiles = {})
{
    auto catalogue = juce::JSON::parse (R"({
        "users": [
            { "username": "", "password": "", "firstname": "Ana", "fullname": "Ana Lima" },
            { "username": "blocked@example.com", "password": "pw", "loginError": "This account is suspended." }
        ],
        "owned": { "families": [] }
    })");

    // A var refers to its object by reference count, so changes through this pointer show in the
    // catalogue that is returned.
    auto* ana = catalogue["users"][0].getDynamicObject();
    ana->setProperty ("username", signInUserName);
    ana->setProperty ("password", signInPassword);
    ana->setProperty ("avatar", juce::Base64::toBase64 (avatarBytes().getData(), avatarBytes().getSize()));

    if (extraFiles.isObject())
        ana->setProperty ("files", extraFiles);

    return catalogue;
}

// Gives -1 for a file that cannot be examined, which equals no real mode, so a missing file fails
// the comparison.
int permissionsOf (const juce::File& file)
{
    // The struct keyword is needed because stat alone names the function.
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 0777);
}

// Lists files and folders of one level, so leftovers such as a temporary file show up too. Sorting
// makes the result independent of the order in which the directory is read.
juce::StringArray childNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

// Keeps the order in which the server lists its requests, so the last match is the latest one.
juce::Array<juce::var> signInRequestsTo (const ContentServer& server, const juce::String& pathPrefix)
{
    juce::Array<juce::var> matching;
    for (const auto& request : server.requests())
        if (request["path"].toString().startsWith (pathPrefix))
            matching.add (request);
    return matching;
}

// What the application takes as a signed-in user.
bool signedIn (const DownloadManager::DownloadResult& result, const ServerLogin& login)
{
    // The ok flag speaks of the request alone: a refused password comes back with ok set and the
    // refusal in getLastError(), so both have to be looked at.
    return result.ok && login.getLastError().isEmpty();
}

class SignInTest : public ::testing::Test
{
protected:
    SignInTest() : server (accountCatalogue()), settings (&server) { }

    // The server's address is read at each call, after the fixture's settings have put the test
    // server in place. A client made on a folder with stored files takes up that sign-in.
    std::unique_ptr<ServerLogin> makeClient()
    {
        return std::make_unique<ServerLogin> (dataFolder.getFullPathName(), "ardeno", contentServerUrl());
    }

    // Runs one request of the client to its end.
    template <typename Start>
    DownloadManager::DownloadResult await (Start&& start)
    {
        std::optional<DownloadManager::DownloadResult> result;
        // The start function returns the number of the request. A value below one, such as the -1
        // of reLogin() with nothing to resume, means that no answer can be expected.
        const int id = start ([&result] (DownloadManager::DownloadResult r)
            {
                result = std::move (r);
            });
        EXPECT_GT (id, 0);
        EXPECT_TRUE (pumpUntil ([&]
            {
                return result.has_value();
            },
            30000));
        // After a time-out the expectation above has already failed; the default result merely
        // lets the test go on without reading an empty optional.
        return result.value_or (DownloadManager::DownloadResult());
    }

    // The defaults are the details the server accepts; the tests for refusals pass their own.
    DownloadManager::DownloadResult signIn (ServerLogin& login, const juce::String& user = signInUserName,
        const juce::String& pass = signInPassword)
    {
        return await ([&] (auto done)
            {
                return login.loginWithCredentials (user, pass, extraForm, done);
            });
    }

    // The settings point at the server, so it has to be built first and destroyed last. The root
    // comes before the data folder, whose path is worked out when the fixture is built.
    ScopedTestRoot root;
    ContentServer server;
    ScopedServerSettings settings;
    juce::File dataFolder = applicationDataFolder();
    const juce::String extraForm { "os=mac&os-version=12&arch=x64" };
};
} // namespace

TEST_F (SignInTest, SignInSendsTheFormAndStoresTheAccountFilesPrivately)
{
    // An older credentials file that others could read must not stay that way.
    dataFolder.createDirectory();
    const auto credentials = dataFolder.getChildFile ("credentials_ardeno.json");
    credentials.replaceWithText ("{}");
    ::chmod (credentials.getFullPathName().toRawUTF8(), 0644);

    // With a mask of 0 the system takes nothing away from the mode a file is created with, so 0600
    // below has to be the client's own choice. The optional lets the old mask return before the
    // expectations run.
    std::optional<testing_support::ScopedUmask> openMask (std::in_place, (mode_t) 0);
    auto login = makeClient();
    const auto result = signIn (*login);
    openMask.reset();

    ASSERT_TRUE (signedIn (result, *login)) << login->getLastError();

    const auto sent = signInRequestsTo (server, "/login/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0]["method"].toString(), "POST");
    EXPECT_EQ (sent[0]["path"].toString(), "/login/ardeno/");
    // A blank is sent as %20 and not as a plus, the plus itself as %2B, the at sign as %40 and the
    // parentheses as %28 and %29, while the tilde stays. The extra form goes first, unchanged.
    EXPECT_EQ (sent[0]["body"].toString(),
        extraForm + "&username=ana%20lima%2B1%40example.com&password=S3cret%20%28pass%29~word");
    // The server's decoded view has to give back the original texts, which proves the escaping
    // reversible.
    EXPECT_EQ (sent[0]["form"]["username"].toString(), signInUserName);
    EXPECT_EQ (sent[0]["form"]["password"].toString(), signInPassword);
    EXPECT_EQ (sent[0]["form"]["os-version"].toString(), "12");

    EXPECT_EQ (login->getUsername(), signInUserName);
    EXPECT_EQ (login->getFirstName(), "Ana");
    EXPECT_EQ (login->getFullName(), "Ana Lima");
    EXPECT_TRUE (login->getCookieHeader().startsWith ("Cookie: ardeno_session="));
    // A semicolon would mean a second cookie, or an attribute such as the path sent back to the
    // server.
    EXPECT_FALSE (login->getCookieHeader().containsChar (';'));

    juce::MemoryBlock storedAvatar;
    ASSERT_TRUE (dataFolder.getChildFile ("avatar.png").loadFileAsData (storedAvatar));
    EXPECT_EQ (storedAvatar, avatarBytes());

    const auto cookies = juce::JSON::parse (dataFolder.getChildFile ("cookies_ardeno.json"));
    // The file maps a cookie's name to an object with its value, and that value has to be the one
    // in the header.
    EXPECT_EQ ("ardeno_session=" + cookies["ardeno_session"]["value"].toString(),
        login->getCookieHeader().fromFirstOccurrenceOf ("Cookie: ", false, false));
    EXPECT_FALSE (cookies["ardeno_session"].hasProperty ("expires"));

    // The credentials file existed with mode 0644, so this also covers replacing a file and not
    // just creating one.
    for (auto name : { "credentials_ardeno.json", "cookies_ardeno.json", "avatar.png" })
        EXPECT_EQ (permissionsOf (dataFolder.getChildFile (name)), 0600) << name;

    // The exact list also rules out a temporary file left behind by the writing.
    EXPECT_EQ (childNames (dataFolder), juce::StringArray ("avatar.png", "cookies_ardeno.json", "credentials_ardeno.json"));
}

TEST_F (SignInTest, ANewClientResumesTheStoredSignIn)
{
    {
        // The block ends the first client before the second is made, so nothing but the files can
        // carry the sign-in over.
        auto first = makeClient();
        ASSERT_TRUE (signedIn (signIn (*first), *first));
    }

    server.reset();
    auto second = makeClient();
    // Name and cookies have to be there before a request is made, as they come from the files.
    EXPECT_EQ (second->getUsername(), signInUserName);
    const auto cookieHeader = second->getCookieHeader();
    ASSERT_TRUE (cookieHeader.isNotEmpty());

    const auto result = await ([&] (auto done)
        {
            return second->reLogin (done);
        });
    EXPECT_TRUE (signedIn (result, *second)) << second->getLastError();

    // Only the cookies and the picture's hash go out; the server then leaves the picture alone.
    const auto sent = signInRequestsTo (server, "/login/");
    ASSERT_EQ (sent.size(), 1);
    // No extra form stands in front here, so the body begins with the ampersand that joins the
    // next field. The hash is taken over the stored picture.
    EXPECT_EQ (sent[0]["body"].toString(), "&avatar=" + juce::MD5 (avatarBytes()).toHexString());
    EXPECT_EQ ("Cookie: " + sent[0]["headers"]["cookie"].toString(), cookieHeader);
}

TEST_F (SignInTest, WithoutStoredCredentialsThereIsNothingToResume)
{
    auto login = makeClient();
    // The -1 says that no request was started, and the callback must then stay silent; a call
    // would fail the test.
    EXPECT_EQ (login->reLogin ([] (DownloadManager::DownloadResult)
                   {
                       FAIL();
                   }),
        -1);
    EXPECT_EQ (login->getCookieHeader(), "");
    EXPECT_TRUE (login->getUsername().isEmpty());
    EXPECT_TRUE (signInRequestsTo (server, "/login/").isEmpty());
}

TEST_F (SignInTest, RefusalsCarryTheServersMessage)
{
    struct Case
    {
        juce::String user, pass, message;
    };
    // A wrong password and an unknown user give the same text, while the suspended account brings
    // its own message from the catalogue.
    const Case cases[] = {
        { signInUserName, "wrong", "The e-mail address or the password is not correct." },
        { "blocked@example.com", "pw", "This account is suspended." },
        { "nobody@example.com", signInPassword, "The e-mail address or the password is not correct." },
    };

    auto login = makeClient();

    for (const auto& c : cases)
    {
        const auto result = signIn (*login, c.user, c.pass);
        // A refusal is a completed request, so ok is set and the message alone tells it from a
        // sign-in.
        EXPECT_TRUE (result.ok);
        EXPECT_EQ (login->getLastError(), c.message);
        EXPECT_FALSE (signedIn (result, *login));
    }

    // One client went through the three refusals, and none may have left a name, a cookie or a
    // file.
    EXPECT_TRUE (login->getUsername().isEmpty());
    EXPECT_EQ (login->getCookieHeader(), "");
    EXPECT_FALSE (dataFolder.getChildFile ("credentials_ardeno.json").exists());
}

TEST_F (SignInTest, AReplyWithoutAKnownStatusIsNoSignIn)
{
    // Covers an unknown status, a missing one, a page that is no JSON, a JSON array and errors
    // without a usable message. In the last two the client has to supply a text of its own, as an
    // empty getLastError() together with ok would count as signed in.
    const juce::String bodies[] = { R"({"status":"maybe"})", R"({"message":"hello"})", "<html>Welcome</html>", "[1,2]",
        R"({"status":"error"})", R"({"status":"error","message":""})" };

    auto login = makeClient();

    for (const auto& body : bodies)
    {
        auto fault = juce::JSON::parse (R"({"status":200,"contentType":"application/json","times":1})");
        // Set as a property and not pasted into the JSON above, where the quotes in the body would
        // need escaping.
        fault.getDynamicObject()->setProperty ("body", body);
        server.reset();
        server.addFault ("/login/", fault);

        const auto result = signIn (*login);
        EXPECT_TRUE (result.ok) << body;
        EXPECT_FALSE (signedIn (result, *login)) << body;
        EXPECT_FALSE (login->getLastError().isEmpty()) << body;
        EXPECT_TRUE (login->getUsername().isEmpty()) << body;
    }
}

TEST_F (SignInTest, MalformedRepliesAreRefusedAndWriteNothing)
{
    // The brackets match, so it is the depth of 100,000 and not a missing end that the parser has
    // to refuse.
    const std::string deep = std::string (100000, '[') + std::string (100000, ']');

    struct Case
    {
        const char* what;
        std::string body;
        const char* logged; // nullptr: nothing to log beyond the refusal
    };

    // In UTF-8 the byte F0 opens a four-byte character and cannot be followed by a slash, and E2
    // 82 is the start of a three-byte character whose last byte is missing. These two are expected
    // in the log as refused replies; the other two are plain ASCII and bad only as JSON.
    const Case cases[] = {
        { "bytes that are no UTF-8", "{\"status\":\"success\",\"credentials_ardeno_json\":{\"username\":\"/\xF0/x\"}}",
            "Refused the sign-in reply" },
        { "a reply cut inside a character", "{\"status\":\"error\",\"message\":\"\xE2\x82", "Refused the sign-in reply" },
        { "nesting too deep for JUCE's parser", "{\"status\":\"success\",\"x\":" + deep + "}", nullptr },
        { "a minus sign without its number", "{\"status\":\"success\",\"credentials_ardeno_json\":{\"n\":- x}}", nullptr },
    };

    auto login = makeClient();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto fault = juce::JSON::parse (R"({"times":1})");
        // Base64 carries the bytes unchanged; as a JSON text the invalid sequences would not
        // survive the way to the server.
        fault.getDynamicObject()->setProperty ("bodyBase64", juce::Base64::toBase64 (c.body.data(), c.body.size()));
        server.reset();
        server.addFault ("/login/", fault);

        // A new capture for each case, so the count of one below does not include the cases
        // before.
        const LogCapture log;
        const auto result = signIn (*login);
        EXPECT_TRUE (result.ok);
        EXPECT_FALSE (signedIn (result, *login));
        EXPECT_EQ (login->getLastError(), "The server sent an answer that could not be understood.");
        EXPECT_TRUE (login->getUsername().isEmpty());
        // Nothing may be written before the whole reply has been understood, not even the cookies
        // that came with it.
        EXPECT_TRUE (childNames (dataFolder).isEmpty()) << childNames (dataFolder).joinIntoString (", ");

        if (c.logged != nullptr)
        {
            EXPECT_EQ (log.count (c.logged, Quelm::LogLevel::error), 1);
        }
    }

    // A number beyond 64 bits is kept as a floating-point number, never wrapped.
    const std::string large ("{\"status\":\"success\",\"credentials_ardeno_json\":{\"username\":\"ana\",\"id\":123456789012345678901}}");
    auto fault = juce::JSON::parse (R"({"times":1})");
    fault.getDynamicObject()->setProperty ("bodyBase64", juce::Base64::toBase64 (large.data(), large.size()));
    server.reset();
    server.addFault ("/login/", fault);

    // The same client was refused four times before, so this also shows that a refusal does not
    // block a later sign-in.
    ASSERT_TRUE (signedIn (signIn (*login), *login)) << login->getLastError();
    EXPECT_EQ (login->getUsername(), "ana");
    const auto stored = juce::JSON::parse (dataFolder.getChildFile ("credentials_ardeno.json"));
    // The number has 21 digits, while the largest signed 64-bit value, 9223372036854775807, has
    // 19. A double holds it rounded, and the literal here is rounded in the same way.
    EXPECT_DOUBLE_EQ ((double) stored["id"], 123456789012345678901.0);
}

TEST_F (SignInTest, AHeaderThatIsNoTextIsLeftOutAndTheRestOfTheReplyStands)
{
    // For the warning below, the escaped character has to leave the server as the lone byte F0,
    // which is not UTF-8 in front of an x. Its expiry date lies ahead, so age is no reason to
    // leave the cookie out.
    server.addFault ("/login/", juce::JSON::parse (R"({"times":1,"headers":[
        ["Set-Cookie","evil=\u00f0x; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/"]]})"));

    const LogCapture log;
    auto login = makeClient();
    ASSERT_TRUE (signedIn (signIn (*login), *login)) << login->getLastError();

    // The server's own session cookie came in the same reply and has to survive the header that
    // was dropped.
    EXPECT_TRUE (login->getCookieHeader().startsWith ("Cookie: ardeno_session="));
    EXPECT_FALSE (login->getCookieHeader().contains ("evil"));
    EXPECT_FALSE (dataFolder.getChildFile ("cookies_ardeno.json").loadFileAsString().contains ("evil"));
    EXPECT_EQ (log.count ("Refused a reply header that is not UTF-8 text", Quelm::LogLevel::warning), 1);
}

TEST_F (SignInTest, AFailedRequestChangesNothingAndThePasswordNeverReachesTheLog)
{
    auto login = makeClient();
    const auto firstEntry = Quelm::Logging::getInstance()->getEntries().size();

    // Each fault lasts for one request, so the sequence is a 503, a lost connection and then a
    // sign-in that works.
    server.addFault ("/login/", juce::JSON::parse (R"({"status":503,"times":1})"));
    const auto failed = signIn (*login);
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (failed.httpCode, 503);
    EXPECT_FALSE (signedIn (failed, *login));
    EXPECT_FALSE (dataFolder.getChildFile ("credentials_ardeno.json").exists());

    // The caller logs each failure once, with the reason given here.
    const auto reasonOf503 = login->getLastError();
    EXPECT_TRUE (reasonOf503.contains ("503")) << reasonOf503;

    server.addFault ("/login/", juce::JSON::parse (R"({"drop":true,"times":1})"));
    EXPECT_FALSE (signIn (*login).ok);
    const auto reasonOfDrop = login->getLastError();
    EXPECT_TRUE (reasonOfDrop.isNotEmpty());

    // The successful sign-in belongs to the searched stretch of the log too, as it sends the same
    // password.
    ASSERT_TRUE (signedIn (signIn (*login), *login));

    const auto entries = Quelm::Logging::getInstance()->getEntries();

    // The reasons are searched on their own because the client hands them to its caller, which may
    // log them.
    for (const auto& reason : { reasonOf503, reasonOfDrop })
    {
        EXPECT_FALSE (reason.contains ("S3cret")) << reason;
        EXPECT_FALSE (reason.contains ("password=")) << reason;
    }

    for (int i = firstEntry; i < entries.size(); ++i)
    {
        EXPECT_FALSE (entries[i].text.contains ("S3cret")) << entries[i].text;
        EXPECT_FALSE (entries[i].text.contains ("password=")) << entries[i].text;
    }

    // Nor the support text that the log window saves for the user to send on.
    const auto cookie = login->getCookieHeader().fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (";", false, false);
    // An empty value would make the search for the cookie in the support text meaningless.
    ASSERT_TRUE (cookie.isNotEmpty());
    const auto supportText = Quelm::Logging::getInstance()->getLogText();
    EXPECT_FALSE (supportText.contains ("S3cret"));
    EXPECT_FALSE (supportText.contains (cookie));
}

TEST_F (SignInTest, ReplyFilesAreWrittenOnlyUnderTheClientsOwnNames)
{
    const auto newAvatar = juce::MemoryBlock ("new picture", 11);

    // The last underscore in a key stands for the dot, so avatar_png becomes avatar.png. The keys
    // try a foreign name, climbing out of the folder, plain and escaped, a subfolder, an absolute
    // path and an empty extension. Of these files the picture added below is the one that may be
    // written.
    auto files = juce::JSON::parse (R"({
        "settings_json": { "eula_version": "forged" },
        "../escape_json": { "x": 1 },
        "..%2Fescape2_json": { "x": 1 },
        "sub/credentials_ardeno_json": { "username": "evil" },
        "/tmp/absolute_json": { "x": 1 },
        "notes_txt": "aGVsbG8=",
        "lastKnownState_json": [],
        "cache_": "aGVsbG8="
    })");
    files.getDynamicObject()->setProperty ("avatar_png", juce::Base64::toBase64 (newAvatar.getData(), newAvatar.getSize()));
    server.setCatalogue (accountCatalogue (files));

    auto login = makeClient();
    ASSERT_TRUE (signedIn (signIn (*login), *login));

    EXPECT_EQ (childNames (dataFolder), juce::StringArray ("avatar.png", "cookies_ardeno.json", "credentials_ardeno.json"));
    // A file that followed "../" would appear here, one level up, beside the data folder.
    EXPECT_EQ (childNames (dataFolder.getParentDirectory()), juce::StringArray ("ardeno"));
    EXPECT_FALSE (juce::File ("/tmp/absolute.json").exists());
    // The credentials under "sub/" must not replace the real ones, in the folder or in the client.
    EXPECT_EQ (login->getUsername(), signInUserName);

    juce::MemoryBlock storedAvatar;
    dataFolder.getChildFile ("avatar.png").loadFileAsData (storedAvatar);
    // The picture from the files takes the place of the one set for the account.
    EXPECT_EQ (storedAvatar, newAvatar);
}

// An account picture past the bound on pictures would never be shown, and
// would be sent again at every sign-in: it is not written. One at the bound is.
TEST_F (SignInTest, AnAccountPicturePastTheBoundOnPicturesIsNotWritten)
{
    const auto avatar = dataFolder.getChildFile ("avatar.png");
    // The larger size goes first, while no picture is stored. In the other order the accepted file
    // would still lie there when the larger one is refused, and its size would not be 0.
    for (const auto size : { platform::PictureLimits::maxFileBytes + 1, platform::PictureLimits::maxFileBytes })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock picture (avatarBytes());
        // The new bytes are cleared to zero, and the picture still begins with the PNG signature.
        picture.setSize ((size_t) size, true);
        auto files = juce::JSON::parse ("{}");
        files.getDynamicObject()->setProperty ("avatar_png", juce::Base64::toBase64 (picture.getData(), picture.getSize()));
        server.setCatalogue (accountCatalogue (files));

        auto login = makeClient();
        ASSERT_TRUE (signedIn (signIn (*login), *login));
        // JUCE gives a size of 0 for a file that does not exist.
        EXPECT_EQ (avatar.getSize(), size > platform::PictureLimits::maxFileBytes ? 0 : size);
    }
}

TEST_F (SignInTest, ASetCookieHeaderUpdatesOnlyTheCookiesItNames)
{
    auto login = makeClient();
    ASSERT_TRUE (signedIn (signIn (*login), *login));
    // The name and value of the session cookie without the header's name, as the later headers
    // have to contain it unchanged.
    const auto session = login->getCookieHeader().fromFirstOccurrenceOf ("Cookie: ", false, false);

    // Two cookies in one reply reach the client joined with ",", the first
    // with a comma inside its date.
    server.addFault ("/products/owned/", juce::JSON::parse (R"({"times":1,"headers":[
        ["Set-Cookie","region=eu; expires=Wed, 21 Oct 2037 07:28:00 GMT; path=/"],
        ["Set-Cookie","view=grid; path=/; HttpOnly"]]})"));

    const auto owned = contentServerUrl() + "/products/owned/?includeExpired=1";
    ASSERT_TRUE (await ([&] (auto done)
        {
            return login->serverGet (owned, done);
        }).ok);

    // New cookies follow the ones already held, in the order of the reply. A split at the comma
    // inside the date would have produced a further, false cookie.
    EXPECT_EQ (login->getCookieHeader(), "Cookie: " + session + "; region=eu; view=grid");

    const auto stored = juce::JSON::parse (dataFolder.getChildFile ("cookies_ardeno.json"));
    ASSERT_NE (stored.getDynamicObject(), nullptr);
    // The two are the session and region. The view cookie came without an expiry date and
    // therefore lives as long as the client, not in the file.
    EXPECT_EQ (stored.getDynamicObject()->getProperties().size(), 2);
    EXPECT_EQ (stored["region"]["value"].toString(), "eu");
    EXPECT_EQ (stored["region"].getDynamicObject()->getProperties().size(), 1); // the value only, no date
    EXPECT_FALSE (stored.hasProperty ("view"));

    // An expiry date in the past is how a server removes a cookie; the value "deleted" has no
    // meaning of its own.
    server.addFault ("/products/owned/", juce::JSON::parse (R"({"times":1,"headers":[
        ["Set-Cookie","region=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT"]]})"));
    ASSERT_TRUE (await ([&] (auto done)
        {
            return login->serverGet (owned, done);
        }).ok);

    // The region leaves the header while its neighbours stay in place.
    EXPECT_EQ (login->getCookieHeader(), "Cookie: " + session + "; view=grid");
    EXPECT_FALSE (juce::JSON::parse (dataFolder.getChildFile ("cookies_ardeno.json")).hasProperty ("region"));

    // The session cookie went out with the request.
    const auto sent = signInRequestsTo (server, "/products/owned/");
    ASSERT_FALSE (sent.isEmpty());
    EXPECT_TRUE (sent.getLast()["headers"]["cookie"].toString().contains (session));
}

// A reply of thousands of cookie names costs what its bytes cost: the store
// keeps as many as a browser keeps for a site, the ones it holds included,
// and a cookie it keeps is still replaced and removed by name.
TEST_F (SignInTest, TheCookieStoreKeepsABrowsersShareOfAFloodOfNames)
{
    auto login = makeClient();
    ASSERT_TRUE (signedIn (signIn (*login), *login));
    const auto session = login->getCookieHeader().fromFirstOccurrenceOf ("Cookie: ", false, false);
    const auto owned = contentServerUrl() + "/products/owned/?includeExpired=1";

    // User and system time of the whole process. Time spent waiting for the network is not in it,
    // which makes two replies comparable.
    const auto processorSeconds = []
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec
               + (double) usage.ru_stime.tv_usec / 1e6;
    };

    // One reply with the header lines under that name; its processor time.
    const auto costOfReplyWith = [&] (const char* headerName, const juce::StringArray& lines)
    {
        juce::Array<juce::var> headers;
        // A list of pairs and not an object, since the same header name occurs four times.
        for (const auto& line : lines)
            headers.add (juce::var (juce::Array<juce::var> { juce::var (headerName), juce::var (line) }));
        auto fault = std::make_unique<juce::DynamicObject>();
        fault->setProperty ("times", 1);
        fault->setProperty ("headers", headers);
        // The var takes over the object that release() gives up, so it is freed once.
        server.addFault ("/products/owned/", juce::var (fault.release()));

        // The clock starts after the fault has been built, so preparing the lines is not counted.
        const auto before = processorSeconds();
        EXPECT_TRUE (await ([&] (auto done)
            {
                return login->serverGet (owned, done);
            }).ok);
        return processorSeconds() - before;
    };

    // 20,000 distinct names in four header lines of 5,000 each, beside the
    // same bytes under a header nobody reads.
    juce::StringArray flood;
    for (int line = 0; line < 4; ++line)
    {
        juce::StringArray names;
        // The names count down: the first line runs from f20000 to f15001 and the last from f5000
        // to f1. Order of arrival is thus unlike alphabetical order, and the expectations on the
        // kept names can tell them apart.
        for (int i = 0; i < 5000; ++i)
            names.add ("f" + juce::String (20000 - (line * 5000 + i)) + "=1");
        flood.add (names.joinIntoString (","));
    }

    const auto plain = costOfReplyWith ("X-Filler", flood);
    const auto cookies = costOfReplyWith ("Set-Cookie", flood);
    // The plain reply counts as at least 0.05 s, so the bound is no lower than 25 * 0.05 = 1.25 s
    // and a tiny, noisy measurement cannot fail the test. Work that grows with the square of the
    // number of names would go far beyond it.
    EXPECT_LT (cookies, 25 * juce::jmax (plain, 0.05)) << cookies << " s beside " << plain << " s";

    auto kept = juce::StringArray::fromTokens (login->getCookieHeader().fromFirstOccurrenceOf ("Cookie: ", false, false), ";", {});
    kept.trim();
    // The session cookie takes one of the places, so the flood gets maxCookies - 1 of them.
    EXPECT_EQ (kept.size(), Quelm::ServerLogin::maxCookies);
    EXPECT_EQ (kept[0], session);
    // The first name to arrive follows the cookie already held; later names are the ones turned
    // away.
    EXPECT_EQ (kept[1], "f20000=1");

    // The store is full at this point. Removing f20000 comes first and frees the place that the
    // new name "late" needs, while f19999 is replaced without taking another.
    server.addFault ("/products/owned/", juce::JSON::parse (R"({"times":1,"headers":[
        ["Set-Cookie","f20000=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT"],
        ["Set-Cookie","f19999=2; path=/"],
        ["Set-Cookie","late=1; path=/"]]})"));
    ASSERT_TRUE (await ([&] (auto done)
        {
            return login->serverGet (owned, done);
        }).ok);

    const auto after = login->getCookieHeader();
    EXPECT_FALSE (after.contains ("f20000="));
    // The semicolon after the value shows that the cookie kept its place and was not moved to the
    // end.
    EXPECT_TRUE (after.contains ("; f19999=2;"));
    EXPECT_TRUE (after.endsWith ("; late=1"));
    EXPECT_TRUE (after.contains (session));
}

TEST_F (SignInTest, ACookieFileThatStaysAfterSignOutIsSaid)
{
    auto login = makeClient();
    ASSERT_TRUE (signedIn (signIn (*login), *login));

    // Something in the cookie file's place that a removal cannot take.
    const auto cookies = dataFolder.getChildFile ("cookies_ardeno.json");
    ASSERT_TRUE (cookies.deleteFile());
    // Creating the child makes a folder of the cookie file's name, and a folder with something in
    // it is not removed by a plain delete.
    ASSERT_TRUE (cookies.getChildFile ("kept").create());

    const LogCapture log;
    login->logout();

    // The session in memory has to go even when the stored one cannot be removed.
    EXPECT_EQ (login->getCookieHeader(), "");
    EXPECT_TRUE (log.contains ("The stored session could not be forgotten: " + cookies.getFullPathName().quoted()))
        << log.lines().joinIntoString ("\n");
    // The sign-out request is still on its way when logout() returns, so the test waits for it
    // before client and server are taken down.
    EXPECT_TRUE (pumpUntil ([&]
        {
            return ! signInRequestsTo (server, "/logout/").isEmpty();
        }));
}

TEST_F (SignInTest, AfterSignOutTheNextStartDoesNotResume)
{
    // The empty text stands for a sign-out without a fault.
    const juce::String logoutFaults[] = { "", R"({"drop":true})", R"({"status":500})" };

    for (const auto& fault : logoutFaults)
    {
        server.reset();
        if (fault.isNotEmpty())
            server.addFault ("/logout/", juce::JSON::parse (fault));

        juce::String sessionCookie;
        {
            // The block ends this client before the next start is played, so the files alone
            // decide whether a sign-in resumes.
            auto login = makeClient();
            ASSERT_TRUE (signedIn (signIn (*login), *login));
            // Noted before the sign-out, which clears it; the request to the server is compared
            // with it below.
            sessionCookie = login->getCookieHeader();

            login->logout();
            // Looked at before waiting for the server, as the client has to forget the session
            // without an answer.
            EXPECT_EQ (login->getCookieHeader(), "") << fault;
            EXPECT_TRUE (pumpUntil ([&]
                {
                    return ! signInRequestsTo (server, "/logout/").isEmpty();
                }))
                << fault;
        }

        const auto sent = signInRequestsTo (server, "/logout/");
        ASSERT_EQ (sent.size(), 1);
        EXPECT_EQ (sent[0]["method"].toString(), "GET");
        // The client's own cookie is gone by now, yet the request has to carry it so the server
        // knows which session to end.
        EXPECT_EQ ("Cookie: " + sent[0]["headers"]["cookie"].toString(), sessionCookie);

        auto nextStart = makeClient();
        // Holds for the lost connection and the 500 as well: forgetting the sign-in on this
        // machine does not depend on the server.
        EXPECT_EQ (nextStart->reLogin ([] (DownloadManager::DownloadResult) {}), -1) << fault;
        EXPECT_EQ (nextStart->getCookieHeader(), "") << fault;
    }
}
