#pragma once

#include <juce_core/juce_core.h>

#include "net/DownloadManager.h"

#include <functional>

namespace Quelm
{

/** The user's account on the content server.

    Signs in with an e-mail address and a password, resumes the stored sign-in,
    signs out, and runs GET requests that carry the account's cookies. It keeps
    three files in the data folder: "credentials_<product>.json" (the user's
    names), "cookies_<product>.json" (the cookies that outlive the process) and
    "avatar.png". A successful sign-in reply carries whole files, which the
    client writes there; the reply headers carry the cookies.

    Everything except getCookieHeader() runs on the message thread; every
    completion is called there too.
*/
class ServerLogin : public DownloadManager::Listener
{
public:
    using Completion = std::function<void (DownloadManager::DownloadResult)>;
    using ProgressForward = std::function<void (juce::URL, juce::int64, juce::int64, juce::int64)>;

    ServerLogin (const juce::String& dataFolderPath,
        const juce::String& productName,
        const juce::String& serverBase);
    ~ServerLogin() override;

    /** Signs in. The form body is extraFormData, then "&username=" and
        "&password=" (escaped; the password only with a user), then "&avatar="
        with the MD5 of the stored picture. Returns the request id. */
    int loginWithCredentials (const juce::String& user,
        const juce::String& password,
        const juce::String& extraFormData,
        Completion completion);

    /** Resumes the stored sign-in with the stored cookies; -1 (and no request)
        when no cookie is stored. */
    int reLogin (Completion completion);

    /** Signs out. The stored session is forgotten at once, so the next start
        cannot resume it even when the server never answers. */
    void logout();

    /** Sign-out with a form body and no cookies; nothing in the application uses it. */
    int logoutWithCredentials (const juce::String& formData, Completion completion);

    /** GET of a complete URL with the account's cookies. */
    int serverGet (const juce::String& url, Completion completion);

    /** "Cookie: a=1; b=2", or "" when no cookie is stored. Any thread may call it. */
    juce::String getCookieHeader() const;

    /** Forgets every running request; no completion of them is delivered. */
    void cancelRequests();
    void cancelCurrentRequest();

    juce::String getUsername() const { return username; }
    juce::String getFirstName() const { return firstName; }
    juce::String getFullName() const { return fullName; }

    /** The last error; empty when the last sign-in or sign-out reply reported none. */
    juce::String getLastError() const { return lastError; }

    // DownloadManager::Listener
    void allDownloadsFinished() override { }
    void downloadProgress (juce::URL url, juce::int64 downloaded, juce::int64 total, juce::int64 sinceLastReport) override;

    /** Receives the download manager's progress reports when set. */
    ProgressForward onDownloadProgress;

private:
    void loadCredentials();
    void processLoginReply (const juce::MemoryBlock& reply);
    void storeCookies (const juce::String& setCookieValue);
    void saveCookies();
    void publishCookieHeader();
    void forgetSession();

    int startRequest (const juce::String& url, const juce::String& postData,
        std::function<void (const DownloadManager::DownloadResult&)> handler,
        const juce::String& extraHeaders);

    /** The data-folder file a reply member may replace, or an empty File when
        the member names none of the client's own files. */
    juce::File replyMemberTarget (const juce::String& fileName) const;

    juce::File dataFolder;
    juce::String productName;
    juce::String serverBase;
    juce::String firstName;
    juce::String fullName;
    juce::String lastError;
    juce::String username;
    juce::File cookieFile;
    juce::File credentialsFile;
    juce::File avatarFile;
    DownloadManager downloadManager;
    int currentRequestId = -1;

    // Each cookie: { "value": text, "persistent": bool }. Changed only on the
    // message thread; other threads read the header text published from it.
    juce::var cookieStore;

    juce::CriticalSection cookieHeaderLock;
    juce::String cookieHeader;

    JUCE_DECLARE_NON_COPYABLE (ServerLogin)
};

} // namespace Quelm
