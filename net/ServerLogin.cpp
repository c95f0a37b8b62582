#include "net/ServerLogin.h"

#include "platform/FolderCreation.h"
#include "platform/FolderHandle.h"
#include "platform/JsonWithComments.h"
#include "platform/Locations.h"
#include "platform/ReplacementFile.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <juce_cryptography/juce_cryptography.h>

#include <unistd.h>

namespace Quelm
{

namespace
{
    const juce::Identifier valueKey ("value");
    const juce::Identifier persistentKey ("persistent");

    const juce::String unexpectedReplyMessage ("The server sent an answer that could not be understood.");

    /** The account files hold session secrets. Each is written to a fresh file
        readable by the user alone, then renamed over the old one: no other
        user ever sees the content, a link planted under the name is replaced
        rather than followed, and a crash never leaves half a file behind. */
    bool replaceFilePrivately (const juce::File& target, const void* data, size_t size)
    {
        return platform::ReplacementFile::replaceContent (target, data, size, 0600);
    }

    bool replaceFilePrivately (const juce::File& target, const juce::String& text)
    {
        return replaceFilePrivately (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    juce::String toJsonText (const juce::var& value)
    {
        return juce::JSON::toString (value, false, 15);
    }

    /** Splits a "set-cookie" value that holds several cookies joined with ",".
        A comma starts a new cookie only when a "name=" follows it, so the comma
        inside an "expires" date stays where it is. */
    juce::StringArray splitSetCookieHeader (const juce::String& text)
    {
        juce::StringArray cookies;
        int start = 0;
        const int length = text.length();

        for (int i = 0; i < length; ++i)
        {
            if (text[i] != ',')
                continue;

            int j = i + 1;
            while (j < length && text[j] == ' ')
                ++j;

            const int runStart = j;
            while (j < length && text[j] != ',' && text[j] != ';' && text[j] != '=')
                ++j;

            if (j < length && text[j] == '=' && j > runStart)
            {
                cookies.add (text.substring (start, i));
                start = runStart;
                i = runStart - 1;
            }
        }

        cookies.add (text.substring (start));
        return cookies;
    }

    /** The file's text; a file that is not UTF-8 (the server wrote it) is
        logged and read as missing. */
    juce::String readAccountFile (const juce::File& file)
    {
        if (auto text = UntrustedText::readFile (file))
            return *text;

        Logging::logMessage ("Ignored " + file.getFileName() + ": it is not UTF-8 text", LogLevel::error);
        return {};
    }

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
    : dataFolder (dataFolderPath),
      productName (productNameToUse),
      serverBase (serverBaseToUse),
      downloadManager (3000, 1000)
{
    downloadManager.setConcurrentDownloadLimit (10);
    downloadManager.setThreadPriority (juce::Thread::Priority::low);
    downloadManager.addListener (this);

    if (! dataFolder.isDirectory())
        platform::createFolderTree (dataFolder);

    credentialsFile = dataFolder.getChildFile ("credentials_" + productName + ".json");
    loadCredentials();
}

ServerLogin::~ServerLogin()
{
    downloadManager.removeListener (this);
}

//==============================================================================
void ServerLogin::loadCredentials()
{
    username = {};
    cookieFile = juce::File();
    avatarFile = juce::File();

    const auto credentialsText = readAccountFile (credentialsFile);

    if (credentialsText.isNotEmpty())
    {
        const auto credentials = platform::JsonWithComments::parse (credentialsText);

        username = credentials.getProperty ("username", {}).toString();
        firstName = credentials.hasProperty ("firstname") ? credentials["firstname"].toString() : username;
        fullName = credentials.hasProperty ("fullname") ? credentials["fullname"].toString() : firstName;

        cookieFile = dataFolder.getChildFile ("cookies_" + productName + ".json");
        avatarFile = dataFolder.getChildFile ("avatar.png");
    }

    cookieStore = juce::var();

    if (cookieFile != juce::File())
    {
        const auto cookieText = readAccountFile (cookieFile);

        if (cookieText.isNotEmpty())
        {
            cookieStore = UntrustedText::parseJson (cookieText);

            // Everything in the file outlived a process, so it is persistent.
            if (auto* cookies = cookieStore.getDynamicObject())
            {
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
    const juce::ScopedLock sl (cookieHeaderLock);
    return cookieHeader;
}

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
    std::function<void (const DownloadManager::DownloadResult&)> handler,
    const juce::String& extraHeaders)
{
    return downloadManager.startAsyncDownload (
        url, postData,
        [handler] (DownloadManager::DownloadResult result)
        {
            handler (result);
        },
        nullptr,
        extraHeaders);
}

int ServerLogin::loginWithCredentials (const juce::String& user,
    const juce::String& password,
    const juce::String& extraFormData,
    Completion completion)
{
    lastError = {};

    auto form = extraFormData;

    if (user.isNotEmpty())
    {
        form << "&username=" << juce::URL::addEscapeChars (user, true, false);

        if (password.isNotEmpty())
            form << "&password=" << juce::URL::addEscapeChars (password, true, false);
    }

    if (avatarFile != juce::File())
    {
        juce::MemoryBlock avatar;

        if (avatarFile.loadFileAsData (avatar) && avatar.getSize() > 0)
            form << "&avatar=" << juce::MD5 (avatar).toHexString();
    }

    currentRequestId = startRequest (
        serverBase + "/login/" + productName + "/", form,
        [this, completion] (const DownloadManager::DownloadResult& result)
        {
            if (result.ok)
            {
                processLoginReply (result.data);
                storeCookies (result.responseHeaders.getValue ("set-cookie", {}));
            }
            else
            {
                lastError = result.error;
            }

            currentRequestId = -1;

            if (completion)
                completion (result);
        },
        getCookieHeader());

    return currentRequestId;
}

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

    const auto header = getCookieHeader();
    forgetSession();

    startRequest (
        serverBase + "/logout/", {},
        [this] (const DownloadManager::DownloadResult& result)
        {
            if (result.ok)
            {
                storeCookies (result.responseHeaders.getValue ("set-cookie", {}));
                processLoginReply (result.data);
            }
            else
            {
                lastError = result.error;
            }

            currentRequestId = -1;
        },
        header);
}

void ServerLogin::forgetSession()
{
    cookieStore = juce::var();
    publishCookieHeader();

    if (cookieFile != juce::File())
        platform::UsersFolder::removeOwnFile (cookieFile);
}

int ServerLogin::logoutWithCredentials (const juce::String& formData, Completion completion)
{
    currentRequestId = startRequest (serverBase + "/logout/" + productName + "/", formData,
        [this, completion] (const DownloadManager::DownloadResult& result)
        {
            currentRequestId = -1;

            if (completion)
                completion (result);
        },
        {});

    return currentRequestId;
}

int ServerLogin::serverGet (const juce::String& url, Completion completion)
{
    return startRequest (
        url, {},
        [this, completion] (const DownloadManager::DownloadResult& result)
        {
            if (result.ok)
                storeCookies (result.responseHeaders.getValue ("set-cookie", {}));
            else
                lastError = result.error;

            if (completion)
                completion (result);
        },
        getCookieHeader());
}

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
juce::File ServerLogin::replyMemberTarget (const juce::String& fileName) const
{
    // The server may only refresh the client's own files, each directly in the
    // data folder; any other name is refused before it becomes a path.
    if (fileName.isEmpty() || fileName.containsAnyOf ("/\\") || fileName.contains ("..")
        || juce::File::isAbsolutePath (fileName))
        return {};

    const juce::StringArray knownNames { credentialsFile.getFileName(),
        "cookies_" + productName + ".json",
        "avatar.png" };

    if (! knownNames.contains (fileName))
        return {};

    return dataFolder.getChildFile (fileName);
}

void ServerLogin::processLoginReply (const juce::MemoryBlock& replyBytes)
{
    lastError = {};

    const auto replyText = UntrustedText::fromUtf8 (replyBytes);

    if (! replyText.has_value())
    {
        Logging::logMessage ("Refused the sign-in reply: it is not UTF-8 text", LogLevel::error);
        lastError = unexpectedReplyMessage;
        return;
    }

    const auto reply = platform::JsonWithComments::parse (*replyText);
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
        const auto fileName = name.replace ("_" + extension, "." + extension);
        const auto target = replyMemberTarget (fileName);

        if (target == juce::File())
        {
            Logging::logMessage ("Ignored a reply member that names no account file: " + name, LogLevel::warning);
            continue;
        }

        if (extension == "json")
        {
            replaceFilePrivately (target, toJsonText (member.value));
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

        if (! replaceFilePrivately (target, bytes.data(), bytes.size()))
            Logging::logMessage ("Error overwriting file: " + fileName, LogLevel::error);
        else if (! target.existsAsFile())
            Logging::logMessage (fileName + " written but it does not exist.", LogLevel::error);
    }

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

    for (const auto& cookieText : splitSetCookieHeader (setCookieValue))
    {
        auto parts = juce::StringArray::fromTokens (cookieText, ";", {});
        parts.trim();

        if (parts.isEmpty())
            continue;

        const auto& first = parts[0];
        const auto name = first.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = first.fromFirstOccurrenceOf ("=", false, false);

        if (name.isEmpty())
            continue;

        if (value == "deleted")
        {
            cookies->removeProperty (name);
            continue;
        }

        auto* cookie = new juce::DynamicObject();
        cookie->setProperty (valueKey, value);
        cookie->setProperty (persistentKey, false);

        for (int i = 1; i < parts.size(); ++i)
            if (parts[i].upToFirstOccurrenceOf ("=", false, false) == "expires")
                cookie->setProperty (persistentKey, true);

        cookies->setProperty (name, juce::var (cookie));
    }

    publishCookieHeader();
    saveCookies();
}

void ServerLogin::saveCookies()
{
    if (cookieFile == juce::File())
        return;

    // The file keeps only the cookies with an expiry date, and only their values.
    auto* persistent = new juce::DynamicObject();
    const juce::var persistentSet (persistent);

    if (auto* cookies = cookieStore.getDynamicObject())
    {
        for (auto& cookie : cookies->getProperties())
        {
            if (! (bool) cookie.value[persistentKey])
                continue;

            auto* entry = new juce::DynamicObject();
            entry->setProperty (valueKey, cookie.value[valueKey]);
            persistent->setProperty (cookie.name, juce::var (entry));
        }
    }

    if (! replaceFilePrivately (cookieFile, toJsonText (persistentSet)))
        Logging::logMessage ("Failed to save cookies", LogLevel::error);
}

} // namespace Quelm
