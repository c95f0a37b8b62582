/*
 * Signs a user in and out over HTTP and keeps the account between runs in files of one data
 * folder. A sign-in reply is parsed by the read function given to the download manager, then
 * judged by the result handler, which may replace the account files and load them again. Changes
 * to cookieStore are followed by publishCookieHeader(), because requests send the cached header
 * text and not the store. While cookieFile is empty, which lasts until credentials have been
 * loaded, cookies live in memory only. lastError holds the reason of a refusal or failure, and
 * currentRequestId is -1 when no request can be cancelled through it.
 */
#include "net/ServerLogin.h"

#include "platform/FolderHandle.h"
#include "platform/JsonWithComments.h"
#include "platform/PictureLimits.h"
#include "platform/RaceSteps.h"
#include "platform/RegularFile.h"
#include "platform/ReplacementFile.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <juce_cryptography/juce_cryptography.h>

#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace Quelm
{

namespace
{
    const juce::Identifier valueKey ("value");
    const juce::Identifier persistentKey ("persistent");

    // The store's file: at most maxCookies cookies of a value, a flag and a
    // name each, the values as long as a header line.
    constexpr UntrustedText::JsonBounds cookieFileBounds { 8 << 20, 1000, 100 };

    const juce::String unexpectedReplyMessage ("The server sent an answer that could not be understood.");

    juce::String toJsonText (const juce::var& value)
    {
        return juce::JSON::toString (value, false, 15);
    }

    /** Splits a "set-cookie" value that holds several cookies joined with ",".
        A comma starts a new cookie only when a "name=" follows it, so the comma
        inside an "expires" date stays where it is. */
    juce::StringArray splitSetCookieHeader (const juce::String& text)
    {
        // Read as bytes: a juce::String finds its i-th character by walking
        // from the start. Every byte looked for is ASCII, so each cut falls
        // between two whole characters.
        const std::string bytes = text.toStdString();
        const size_t length = bytes.size();
        juce::StringArray cookies;
        size_t start = 0;

        const auto add = [&cookies, &bytes] (size_t from, size_t to)
        {
            cookies.add (juce::String::fromUTF8 (bytes.data() + from, (int) (to - from)));
        };

        for (size_t i = 0; i < length; ++i)
        {
            if (bytes[i] != ',')
                continue;

            size_t j = i + 1;
            while (j < length && bytes[j] == ' ')
                ++j;

            const size_t runStart = j;
            while (j < length && bytes[j] != ',' && bytes[j] != ';' && bytes[j] != '=')
                ++j;

            // A cut needs "=" after a run of at least one character. In "a=1; expires=Wed, 09 Jun;
            // path=/,b=2" the run after the first comma, "09 Jun", ends at ";" and nothing is cut;
            // the run after the second, "b", ends at "=", so "b=2" becomes a piece of its own.
            if (j < length && bytes[j] == '=' && j > runStart)
            {
                add (start, i);
                start = runStart;
                // The loop's ++i brings i to runStart. The subtraction cannot wrap, since runStart
                // is at least i + 1.
                i = runStart - 1;
            }
        }

        add (start, length);
        return cookies;
    }

    /** What a failed request came to: the server's answer when it gave one,
        else libcurl's reason, which is about the connection. */
    juce::String describeFailure (const DownloadManager::DownloadResult& result)
    {
        if (result.httpCode < 300)
            return result.error;

        static const std::map<int, const char*> phrases { { 400, "Bad Request" }, { 401, "Unauthorized" },
            { 403, "Forbidden" }, { 404, "Not Found" }, { 408, "Request Timeout" }, { 429, "Too Many Requests" },
            { 500, "Internal Server Error" }, { 502, "Bad Gateway" }, { 503, "Service Unavailable" },
            { 504, "Gateway Timeout" } };

        const auto phrase = phrases.find (result.httpCode);
        // A 503 reads "The server answered 503 Service Unavailable; it is busy, try again later",
        // a 418 just "The server answered 418".
        juce::String text ("The server answered " + juce::String (result.httpCode));

        if (phrase != phrases.end())
            text << " " << phrase->second;

        if (result.httpCode == 429 || result.httpCode == 503)
            text << "; it is busy, try again later";

        return text;
    }

    // False for a void store and also for an object without members, which is what remains once
    // the server has deleted every cookie.
    bool hasCookies (const juce::var& store)
    {
        auto* object = store.getDynamicObject();
        return object != nullptr && ! object->getProperties().isEmpty();
    }
} // namespace

//==============================================================================
ServerLogin::ServerLogin (const juce::String& dataFolderPath,
    const juce::String& productNameToUse,
    const juce::String& serverBaseToUse)
    : ServerLogin (platform::UsersFolder::openPrivate (juce::File (dataFolderPath), 0700), productNameToUse, serverBaseToUse)
{
}

ServerLogin::ServerLogin (const platform::FolderHandle& dataFolderToUse,
    const juce::String& productNameToUse,
    const juce::String& serverBaseToUse)
    : dataFolder (dataFolderToUse.duplicate()),
      productName (productNameToUse),
      serverBase (serverBaseToUse),
      downloadManager (3000, 1000)
{
    downloadManager.setConcurrentDownloadLimit (10);
    downloadManager.setThreadPriority (juce::Thread::Priority::low);
    downloadManager.addListener (this);

    if (! dataFolder.isValid())
        Logging::logMessage ("The sign-in keeps nothing: its data folder could not be opened", LogLevel::error);

    // The name must be set before loadCredentials(), which reads the file by it. For the product
    // "app" it is "credentials_app.json", the file that a reply member "credentials_app_json"
    // replaces.
    credentialsFile = "credentials_" + productName + ".json";
    loadCredentials();
}

ServerLogin::~ServerLogin()
{
    downloadManager.removeListener (this);
}

//==============================================================================
juce::String ServerLogin::describe (const juce::String& name) const
{
    return (dataFolder.getPath() + "/" + name).quoted();
}

// A read that yields nothing is logged and returned as an empty string, so callers treat an
// unreadable file and an empty one alike: as no data.
juce::String ServerLogin::readAccountFile (const juce::String& name) const
{
    juce::String why;

    if (auto text = UntrustedText::readFileIn (dataFolder, name, &why, 1 << 20))
        return *text;

    Logging::logMessage ("Ignored " + describe (name) + ": " + why, LogLevel::error);
    return {};
}

bool ServerLogin::replaceFilePrivately (const juce::String& name, const void* data, size_t size) const
{
    // The account files hold session secrets: a fresh file readable by the
    // user alone is renamed over the old one, so no other user ever sees the
    // content, an entry planted under the name is replaced rather than
    // followed, and a crash never leaves half a file behind.
    return platform::ReplacementFile::replaceContent (dataFolder, name, data, size, 0600);
}

// Rebuilds the account from the files, at construction and after each accepted reply. Without text
// in the credentials file, cookieFile and avatarFile stay empty: no cookies are loaded or saved,
// and a sign-in sends no picture hash. Cookies held only in memory are dropped.
void ServerLogin::loadCredentials()
{
    username = {};
    cookieFile = {};
    avatarFile = {};

    const auto credentialsText = readAccountFile (credentialsFile);

    if (credentialsText.isNotEmpty())
    {
        const auto credentials = platform::JsonWithComments::parse (credentialsText);

        username = credentials.getProperty ("username", {}).toString();
        // Each missing name falls back to the one before: a file with only the username "ada"
        // gives "ada" for all three.
        firstName = credentials.hasProperty ("firstname") ? credentials["firstname"].toString() : username;
        fullName = credentials.hasProperty ("fullname") ? credentials["fullname"].toString() : firstName;

        cookieFile = "cookies_" + productName + ".json";
        avatarFile = "avatar.png";
    }

    cookieStore = juce::var();

    if (cookieFile.isNotEmpty())
    {
        const auto cookieText = readAccountFile (cookieFile);

        if (cookieText.isNotEmpty())
        {
            cookieStore = UntrustedText::parseJson (cookieText, cookieFileBounds);

            // Everything in the file outlived a process, so it is persistent.
            if (auto* cookies = cookieStore.getDynamicObject())
            {
                // saveCookies() writes the values without this flag and skips cookies that lack
                // it, so without this step the next save would drop every loaded cookie.
                for (auto& cookie : cookies->getProperties())
                    if (auto* entry = cookie.value.getDynamicObject())
                        entry->setProperty (persistentKey, true);
            }
            else
            {
                cookieStore = juce::var();
            }
        }
    }

    publishCookieHeader();
}

//==============================================================================
juce::String ServerLogin::getCookieHeader() const
{
    // Hands out a copy of the cached text under the lock; cookieStore itself is not guarded by it
    // and is not touched here.
    const juce::ScopedLock sl (cookieHeaderLock);
    return cookieHeader;
}

// Has to follow every change of cookieStore, or requests go on sending the old cookies. Cookies
// sid=abc and lang=en give "Cookie: sid=abc; lang=en"; an empty store gives an empty string, so no
// Cookie header is added.
void ServerLogin::publishCookieHeader()
{
    juce::String header;

    if (auto* cookies = cookieStore.getDynamicObject())
    {
        juce::StringArray pairs;

        for (auto& cookie : cookies->getProperties())
            pairs.add (cookie.name.toString() + "=" + cookie.value[valueKey].toString());

        if (! pairs.isEmpty())
            header = "Cookie: " + pairs.joinIntoString ("; ");
    }

    const juce::ScopedLock sl (cookieHeaderLock);
    cookieHeader = header;
}

//==============================================================================
int ServerLogin::startRequest (const juce::String& url, const juce::String& postData,
    std::function<void (DownloadManager::DownloadResult&)> handler,
    const juce::String& extraHeaders, juce::int64 maxBytes, bool logsFailure, DownloadManager::ReadFunction read)
{
    // The lambda takes the result by value and passes it on as its own variable, so a handler may
    // move it into the caller's completion.
    return downloadManager.startAsyncDownload (
        url, postData,
        [handler] (DownloadManager::DownloadResult result)
        {
            handler (result);
        },
        nullptr,
        extraHeaders, maxBytes, logsFailure, std::move (read));
}

int ServerLogin::loginWithCredentials (const juce::String& user,
    const juce::String& password,
    const juce::String& extraFormData,
    Completion completion)
{
    lastError = {};

    auto form = extraFormData;

    // reLogin() passes no user: neither field is sent then, and the cookies in the header have to
    // identify the session. A password without a user is left out.
    if (user.isNotEmpty())
    {
        // Escaped so that the text stays within its field: "a&b" is sent as "a%26b" and starts no
        // new one.
        form << "&username=" << juce::URL::addEscapeChars (user, true, false);

        if (password.isNotEmpty())
            form << "&password=" << juce::URL::addEscapeChars (password, true, false);
    }

    if (avatarFile.isNotEmpty())
    {
        const auto avatar = platform::RegularFile::openIn (dataFolder.get(), avatarFile.toRawUTF8());
        const auto bytes = avatar.isValid() ? platform::RegularFile::readAll (avatar.get(), 16 << 20) : std::nullopt;

        if (bytes.has_value() && ! bytes->empty())
            form << "&avatar=" << juce::MD5 (bytes->data(), bytes->size()).toHexString();
    }

    // Read where it arrived: the window goes on while it is parsed.
    auto reading = std::make_shared<LoginReply>();

    currentRequestId = startRequest (
        serverBase + "/login/" + productName + "/", form,
        [this, completion, reading] (DownloadManager::DownloadResult& result)
        {
            if (result.ok)
            {
                // The reply comes before its cookies: a success reloads cookieStore from the file
                // and sets cookieFile. In the other order the reload would drop the new session
                // cookies, and a first sign-in would have no file to save to. A refused sign-in
                // still has result.ok true; only lastError tells of it.
                processLoginReply (*reading);
                storeCookies (result.responseHeaders.getValue ("set-cookie", {}));
            }
            else
            {
                lastError = describeFailure (result);
            }

            // Reset before the completion runs: one that starts another sign-in sets a new id,
            // which a reset afterwards would wipe out.
            currentRequestId = -1;

            if (completion)
                completion (std::move (result));
        },
        // Its failure is the sign-in's, which the caller says with this reason.
        getCookieHeader(), ReplyBounds::bytesOf (ReplyBounds::signIn), false,
        [reading] (const DownloadManager::DownloadResult& result)
        {
            if (result.ok)
                *reading = readLoginReply (result.data);
        });

    return currentRequestId;
}

// Without cookies it returns -1, sends nothing and does not call the completion.
int ServerLogin::reLogin (Completion completion)
{
    if (! hasCookies (cookieStore))
        return -1;

    return loginWithCredentials ({}, {}, {}, std::move (completion));
}

void ServerLogin::logout()
{
    // A sign-in still on its way must not bring the session back afterwards.
    cancelCurrentRequest();

    // Copied before forgetSession() empties the cached header; otherwise the logout request would
    // carry no cookies to tell the server which session ends.
    const auto header = getCookieHeader();

    // The cookies in memory are gone anyway; a file that stayed is said.
    forgetSession();

    auto reading = std::make_shared<LoginReply>();

    startRequest (
        serverBase + "/logout/", {},
        [this, reading] (const DownloadManager::DownloadResult& result)
        {
            if (result.ok)
            {
                // Here the cookies come first, unlike at sign-in: a success then reloads the store
                // from its file, so at most the persistent ones of this answer remain.
                storeCookies (result.responseHeaders.getValue ("set-cookie", {}));
                processLoginReply (*reading);
            }
            else
            {
                lastError = describeFailure (result);
            }

            currentRequestId = -1;
        },
        header, ReplyBounds::bytesOf (ReplyBounds::signIn), true,
        [reading] (const DownloadManager::DownloadResult& result)
        {
            if (result.ok)
                *reading = readLoginReply (result.data);
        });
}

// Memory is cleared first, whatever becomes of the file. True means that no stored file was found
// or that it was removed. cookieFile keeps its name, so cookies arriving later can create the file
// again.
bool ServerLogin::forgetSession()
{
    cookieStore = juce::var();
    publishCookieHeader();

    if (cookieFile.isEmpty() || ! dataFolder.statOf (cookieFile).has_value())
        return true;

    juce::String why;

    if (dataFolder.remove (cookieFile, &why))
        return true;

    Logging::logMessage ("The stored session could not be forgotten: " + describe (cookieFile)
                             + " was not removed: " + why + "; the next start may sign in again with it",
        LogLevel::error);
    return false;
}

// Unlike logout(), sends no cookies and leaves the local session and files alone, so the form data
// must carry all that the server needs. A failure is told through the result, not through
// lastError.
int ServerLogin::logoutWithCredentials (const juce::String& formData, Completion completion)
{
    currentRequestId = startRequest (serverBase + "/logout/" + productName + "/", formData,
        [this, completion] (DownloadManager::DownloadResult& result)
        {
            currentRequestId = -1;

            if (completion)
                completion (std::move (result));
        },
        {});

    return currentRequestId;
}

// The URL is used as given, without serverBase. The id is only returned, not kept in
// currentRequestId, so cancelCurrentRequest() does not reach this request. A success leaves an
// older lastError in place.
int ServerLogin::serverGet (const juce::String& url, Completion completion, juce::int64 maxBytes,
    DownloadManager::ReadFunction read)
{
    return startRequest (
        url, {},
        [this, completion] (DownloadManager::DownloadResult& result)
        {
            if (result.ok)
                storeCookies (result.responseHeaders.getValue ("set-cookie", {}));
            else
                lastError = describeFailure (result);

            if (completion)
                completion (std::move (result));
        },
        getCookieHeader(), maxBytes, true, std::move (read));
}

// The listener goes first, so cancelling reports no progress. It is not added again here:
// onDownloadProgress stays silent for requests started afterwards.
void ServerLogin::cancelRequests()
{
    downloadManager.removeListener (this);
    downloadManager.cancelAllDownloads();
    currentRequestId = -1;
}

void ServerLogin::cancelCurrentRequest()
{
    if (currentRequestId >= 0)
    {
        downloadManager.cancelDownload (currentRequestId);
        currentRequestId = -1;
    }
}

void ServerLogin::downloadProgress (juce::URL url, juce::int64 downloaded, juce::int64 total, juce::int64 sinceLastReport)
{
    if (onDownloadProgress)
        onDownloadProgress (url, downloaded, total, sinceLastReport);
}

//==============================================================================
juce::String ServerLogin::replyMemberTarget (const juce::String& fileName) const
{
    // The server may only refresh the client's own files, each directly in the
    // data folder; any other name is refused before it becomes a path.
    if (fileName.isEmpty() || fileName.containsAnyOf ("/\\") || fileName.contains ("..")
        || juce::File::isAbsolutePath (fileName))
        return {};

    // Spelled out instead of taken from cookieFile and avatarFile, which are still empty when a
    // first sign-in delivers these files.
    const juce::StringArray knownNames { credentialsFile,
        "cookies_" + productName + ".json",
        "avatar.png" };

    if (! knownNames.contains (fileName))
        return {};

    return fileName;
}

// Uses no member of the object, since it runs as the download's read function, apart from the
// result handler. What went wrong is only recorded here; processLoginReply() logs it and sets
// lastError.
ServerLogin::LoginReply ServerLogin::readLoginReply (const juce::MemoryBlock& replyBytes)
{
    platform::RaceSteps::reach ("reply-read", "sign-in");

    LoginReply read;
    const auto replyText = UntrustedText::fromUtf8 (replyBytes);
    read.isText = replyText.has_value();

    if (! read.isText)
        return read;

    if (const auto parsed = platform::JsonWithComments::parse (*replyText, read.value, ReplyBounds::signIn); parsed.failed())
        read.refusal = parsed.getErrorMessage();

    return read;
}

// Leaves lastError empty only after an explicit success. Each earlier return keeps the account
// files and the loaded account as they were. Past that check a bad member or a failed write is
// logged and skipped, and the sign-in still counts as successful.
void ServerLogin::processLoginReply (const LoginReply& read)
{
    lastError = {};

    if (! read.isText)
    {
        Logging::logMessage ("Refused the sign-in reply: it is not UTF-8 text", LogLevel::error);
        lastError = unexpectedReplyMessage;
        return;
    }

    const auto& reply = read.value;

    if (read.refusal.isNotEmpty())
        Logging::logMessage ("Refused the sign-in reply: " + read.refusal, LogLevel::error);

    const auto status = reply.getProperty ("status", {}).toString();

    if (status == "error")
    {
        // A refusal stays a refusal when the server gives no reason.
        lastError = reply.getProperty ("message", {}).toString();

        if (lastError.isEmpty())
            lastError = "The server refused the sign-in without giving a reason.";

        return;
    }

    // Only an explicit success signs the user in; an empty, broken or unknown
    // answer must not pass for one.
    if (status != "success" || reply.getDynamicObject() == nullptr)
    {
        lastError = unexpectedReplyMessage;
        return;
    }

    auto members = reply.getDynamicObject()->getProperties();
    members.remove ("status");

    for (auto& member : members)
    {
        const auto name = member.name.toString();

        if (! name.containsChar ('_'))
            continue;

        const auto extension = name.fromLastOccurrenceOf ("_", false, false);
        // The last "_" stands for the dot, as in "avatar_png" for "avatar.png". In
        // "credentials_app_json" the extension is "json", which gives "credentials_app.json".
        const auto fileName = name.replace ("_" + extension, "." + extension);
        const auto target = replyMemberTarget (fileName);

        if (target.isEmpty())
        {
            Logging::logMessage ("Ignored a reply member that names no account file: " + name, LogLevel::warning);
            continue;
        }

        if (extension == "json")
        {
            const auto text = toJsonText (member.value);

            if (! replaceFilePrivately (target, text.toRawUTF8(), text.getNumBytesAsUTF8()))
                Logging::logMessage ("Error overwriting file: " + describe (target), LogLevel::error);

            continue;
        }

        // A damaged member must not replace a good file with nothing.
        const auto decoded = tryBase64Decode (member.value.toString().toStdString());
        if (! decoded)
        {
            Logging::logMessage ("Ignored a reply member that is not valid Base64: " + name, LogLevel::warning);
            continue;
        }

        const auto& bytes = *decoded;

        // Only the picture is sent so: one past the bound on pictures would
        // never be shown, and would be sent again at every sign-in.
        if ((juce::int64) bytes.size() > platform::PictureLimits::maxFileBytes)
        {
            Logging::logMessage ("Ignored a reply member of " + juce::String ((juce::int64) bytes.size()) + " bytes, more than the "
                                     + juce::String (platform::PictureLimits::maxFileBytes) + " of a picture: " + name,
                LogLevel::warning);
            continue;
        }

        if (! replaceFilePrivately (target, bytes.data(), bytes.size()))
            Logging::logMessage ("Error overwriting file: " + describe (target), LogLevel::error);
    }

    // Runs even if no file was written, and brings the names and cookies in memory in line with
    // the files.
    loadCredentials();
}

//==============================================================================
void ServerLogin::storeCookies (const juce::String& setCookieValue)
{
    if (setCookieValue.isEmpty())
        return;

    // Each cookie named in the header replaces the one of the same name; the
    // others stay, as a browser keeps them.
    if (cookieStore.getDynamicObject() == nullptr)
        cookieStore = juce::var (new juce::DynamicObject());

    auto* cookies = cookieStore.getDynamicObject();
    int ignored = 0;

    for (const auto& cookieText : splitSetCookieHeader (setCookieValue))
    {
        auto parts = juce::StringArray::fromTokens (cookieText, ";", {});
        parts.trim();

        if (parts.isEmpty())
            continue;

        const auto& first = parts[0];
        // Both cut at the first "=", so "sid=a=b" is the cookie "sid" with the value "a=b". A part
        // without "=" is all name, with an empty value.
        const auto name = first.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = first.fromFirstOccurrenceOf ("=", false, false);

        if (name.isEmpty())
            continue;

        // Found by its text: a name becomes an identifier in JUCE's pool for
        // the whole process, and a member of the store, only once it is kept.
        std::optional<juce::Identifier> stored;
        for (const auto& cookie : cookies->getProperties())
            if (cookie.name.toString() == name)
                stored = cookie.name;

        if (value == "deleted")
        {
            if (stored.has_value())
                cookies->removeProperty (*stored);
            continue;
        }

        // The limit holds back new names only: in a full store a known cookie is still replaced,
        // and one deleted earlier in the same header makes room.
        if (! stored.has_value() && cookies->getProperties().size() >= maxCookies)
        {
            ++ignored;
            continue;
        }

        // A fresh object replaces the old cookie whole: one that was persistent and now comes
        // without "expires" becomes a session cookie, and the save below leaves it out.
        auto* cookie = new juce::DynamicObject();
        cookie->setProperty (valueKey, value);
        cookie->setProperty (persistentKey, false);

        // Starts at 1 because part 0 is the name and value. Only the attribute's presence counts;
        // its date is not read.
        for (int i = 1; i < parts.size(); ++i)
            if (parts[i].upToFirstOccurrenceOf ("=", false, false) == "expires")
                cookie->setProperty (persistentKey, true);

        cookies->setProperty (stored.value_or (juce::Identifier (name)), juce::var (cookie));
    }

    if (ignored > 0)
        Logging::logMessage ("Ignored " + juce::String (ignored) + " new cookies of the server: the store keeps "
                                 + juce::String (maxCookies),
            LogLevel::warning);

    // Published before saving, so requests use the new cookies even when no file can be written.
    publishCookieHeader();
    saveCookies();
}

// Without loaded credentials there is no file name, and the cookies last only as long as the
// object.
void ServerLogin::saveCookies()
{
    if (cookieFile.isEmpty())
        return;

    // The file keeps only the cookies with an expiry date, and only their values.
    auto* persistent = new juce::DynamicObject();
    // Owns the new object by reference count, so it is freed on return without an explicit delete.
    const juce::var persistentSet (persistent);

    if (auto* cookies = cookieStore.getDynamicObject())
    {
        for (auto& cookie : cookies->getProperties())
        {
            if (! (bool) cookie.value[persistentKey])
                continue;

            auto* entry = new juce::DynamicObject();
            // The flag is left out because loadCredentials() sets it on every cookie it reads
            // back.
            entry->setProperty (valueKey, cookie.value[valueKey]);
            persistent->setProperty (cookie.name, juce::var (entry));
        }
    }

    const auto text = toJsonText (persistentSet);

    // Written even when no cookie is persistent: the file then holds an empty object, and cookies
    // deleted by the server are gone from it.
    if (! replaceFilePrivately (cookieFile, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
}

} // namespace Quelm
