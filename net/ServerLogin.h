#pragma once

#include <juce_core/juce_core.h>

#include "net/DownloadManager.h"
#include "platform/FolderHandle.h"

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

    /** The files live in the data folder held open: read only as plain
        files, never through a link nor waiting on a pipe. */
    ServerLogin (const platform::FolderHandle& dataFolder,
        const juce::String& productName,
        const juce::String& serverBase);

    /** The same for the data folder at a path, opened (and made) once here
        as the user's private folder. */
    ServerLogin (const juce::String& dataFolderPath,
        const juce::String& productName,
        const juce::String& serverBase);
    ~ServerLogin() override;

    /** Signs in. The form body is extraFormData, then "&username=" and
        "&password=" (escaped; the password only with a user), then "&avatar="
        with the MD5 of the stored picture. Returns the request id. A
        failure is not logged here: the caller says it, with getLastError(). */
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

    /** GET of a complete URL with the account's cookies; a reply of more
        than maxBytes fails. read, when set, reads the reply on its download
        thread before the completion is called (see DownloadManager). */
    int serverGet (const juce::String& url, Completion completion, juce::int64 maxBytes = maxReplySize,
        DownloadManager::ReadFunction read = nullptr);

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

    /** The data folder the files are kept in, as it was opened. */
    const platform::FolderHandle& getDataFolder() const noexcept { return dataFolder; }

    /** The most cookies the store keeps, as many as a browser keeps at least
        for one site: a server's cookies beyond them are ignored, so that a
        reply of thousands of names costs what its bytes cost. */
    static constexpr int maxCookies = 50;

private:
    /** A sign-in or sign-out reply as read on its download thread. */
    struct LoginReply
    {
        bool isText = false;
        juce::var value;
        juce::String refusal; // why its JSON was refused; empty when it read
    };

    void loadCredentials();
    static LoginReply readLoginReply (const juce::MemoryBlock& bytes);
    void processLoginReply (const LoginReply& reply);
    void storeCookies (const juce::String& setCookieValue);
    void saveCookies();
    void publishCookieHeader();

    /** Forgets the stored session: the cookies, and the cookie file; false,
        with the reason logged, when a cookie file stayed. */
    bool forgetSession();

    int startRequest (const juce::String& url, const juce::String& postData,
        std::function<void (DownloadManager::DownloadResult&)> handler,
        const juce::String& extraHeaders, juce::int64 maxBytes = ReplyBounds::bytesOf (ReplyBounds::signIn),
        bool logsFailure = true, DownloadManager::ReadFunction read = nullptr);

    /** The data-folder file a reply member may replace, or empty when the
        member names none of the client's own files. */
    juce::String replyMemberTarget (const juce::String& fileName) const;

    /** The account file's text; a file that cannot be read (not a plain file,
        not UTF-8: the server wrote it) is logged and read as missing. */
    juce::String readAccountFile (const juce::String& name) const;

    /** Writes an account file the user's alone, in one step. */
    bool replaceFilePrivately (const juce::String& name, const void* data, size_t size) const;

    juce::String describe (const juce::String& name) const;

    platform::FolderHandle dataFolder;
    juce::String productName;
    juce::String serverBase;
    juce::String firstName;
    juce::String fullName;
    juce::String lastError;
    juce::String username;
    // Names in the data folder; the cookie and avatar names only while signed in.
    juce::String cookieFile;
    juce::String credentialsFile;
    juce::String avatarFile;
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
