#include "tests/servers/TestServers.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support
{

namespace
{
    const juce::File sourceDir = build_paths::source();

    [[noreturn]] void fail (const juce::String& what)
    {
        throw std::runtime_error (what.toStdString());
    }

    // Resolved before fork(): the child may only make async-signal-safe calls.
    // The system's own folders come first, ahead of version managers' shims on the
    // PATH, which would put a wrapper process between the test and the server.
    juce::String findProgram (const juce::String& name, const juce::StringArray& systemFolders)
    {
        // PATH entries are appended and the first match wins. With { "/usr/bin" } and a PATH of
        // "/opt/tools/bin:/usr/bin" the search order is /usr/bin, /opt/tools/bin, /usr/bin; the
        // repeat is harmless.
        juce::StringArray folders (systemFolders);
        folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});

        for (const auto& folder : folders)
        {
            // juce::File needs an absolute path, so empty and relative PATH entries such as "."
            // are passed over.
            if (! juce::File::isAbsolutePath (folder))
                continue;
            const auto candidate = juce::File (folder).getChildFile (name);
            if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate.getFullPathName();
        }
        fail ("Cannot find " + name + " (is it installed? see scripts/setup.sh)");
    }

    // The static is initialised once, even when several threads arrive together, and keeps the
    // result, so a failed initialisation throws again on each later call.
    void ensureCurlInitialised()
    {
        // Counted by libcurl, and never released: later users' own init and
        // cleanup pairs then cannot tear it down under a running server check.
        static const auto initialised = curl_global_init (CURL_GLOBAL_ALL);
        if (initialised != CURLE_OK)
            fail ("curl_global_init failed");
    }

    // code tells whether the transfer worked, status what the server said. Without a reply status
    // stays 0, so callers check more than one field.
    struct HttpReply
    {
        CURLcode code = CURLE_OK;
        long status = 0;
        long httpVersion = 0;
        juce::String body, error;
    };

    // libcurl may deliver a body in several pieces and treats a return value other than the number
    // of bytes handed over as a write error that ends the transfer.
    size_t appendToString (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }

    // A server that is there answers its control requests however loaded the
    // machine is; one that ended refuses at once. Only a hung one meets this.
    constexpr long serverAnswerBoundSeconds = 300;

    // One request that trusts only the test authority.
    HttpReply request (const juce::String& url, const juce::String& method, const juce::String& body,
        bool http2 = false)
    {
        ensureCurlInitialised();
        HttpReply reply;
        std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), curl_easy_cleanup);
        if (curl == nullptr)
        {
            reply.code = CURLE_FAILED_INIT;
            return reply;
        }

        // These buffers reach libcurl by pointer and must stay in place until curl_easy_perform()
        // returns. That includes bodyText: libcurl copies strings such as the URL, but not
        // CURLOPT_POSTFIELDS data.
        std::string received;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        const auto ca = TestCertificates::get().caFile.getFullPathName();
        const auto bodyText = body.toStdString();
        struct curl_slist* headers = curl_slist_append (nullptr, "Content-Type: application/json");

        auto* h = curl.get();
        curl_easy_setopt (h, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (h, CURLOPT_CAINFO, ca.toRawUTF8());
        // Clearing CAPATH keeps libcurl's default certificate folder out of the check. VERIFYHOST
        // 2 also demands that the certificate matches the host in the URL, here 127.0.0.1.
        curl_easy_setopt (h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt (h, CURLOPT_SSL_VERIFYHOST, 2L);
        // A proxy set in the environment would otherwise receive requests meant for this machine.
        // NOSIGNAL keeps libcurl from using signals for timeouts, which does not suit a process
        // with several threads.
        curl_easy_setopt (h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT, serverAnswerBoundSeconds);
        curl_easy_setopt (h, CURLOPT_TIMEOUT, serverAnswerBoundSeconds);
        curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt (h, CURLOPT_WRITEDATA, &received);
        // CURL_HTTP_VERSION_2TLS offers HTTP/2 in the TLS handshake but accepts HTTP/1.1 too, so
        // success alone does not prove HTTP/2; that is why httpVersion is reported.
        curl_easy_setopt (h, CURLOPT_HTTP_VERSION, http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
        curl_easy_setopt (h, CURLOPT_HTTPHEADER, headers);
        // Any other method goes out as a GET and its body is ignored. With an explicit size, the
        // empty body of reset() and release() becomes a POST of 0 bytes.
        if (method == "POST")
        {
            curl_easy_setopt (h, CURLOPT_POSTFIELDS, bodyText.c_str());
            curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) bodyText.size());
        }

        reply.code = curl_easy_perform (h);
        curl_easy_getinfo (h, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_easy_getinfo (h, CURLINFO_HTTP_VERSION, &reply.httpVersion);
        curl_slist_free_all (headers);
        reply.body = juce::String::fromUTF8 (received.data(), (int) received.size());
        reply.error = juce::String (curl_easy_strerror (reply.code)) + " " + juce::String::fromUTF8 (errorBuffer);
        return reply;
    }

    // mkdtemp() rather than a free name looked up first: test processes run in
    // parallel and must never share a folder.
    juce::File makePrivateFolder (const juce::String& prefix)
    {
        // mkdtemp() replaces the six X characters in place, so the path is kept in a writable
        // std::string and read back from the same buffer. The caller owns the folder and deletes
        // it.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (prefix + "-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp (pattern.data()) == nullptr)
            fail ("Cannot create a temporary folder for " + prefix);
        return juce::File (juce::String (pattern));
    }

    // Binding to port 0 makes the kernel choose a free port, which getsockname() reports in
    // network byte order. The socket is closed before the number is returned, so another process
    // can take the port in between; Http2FileServer copes by trying again.
    int pickFreePort()
    {
        const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail ("socket() failed");
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof (address);
        const bool ok = bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                        && getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0;
        close (fd);
        if (! ok)
            fail ("Cannot find a free port on 127.0.0.1");
        return ntohs (address.sin_port);
    }

    // The paths in certificates point into folder and go stale when the destructor deletes it, so
    // the object has to outlive the servers that use them.
    struct CertificateFolder
    {
        CertificateFolder() : folder (makePrivateFolder ("ardeno-test-certs"))
        {
            const auto script = sourceDir.getChildFile ("tests/servers/make_certs.sh");
            juce::ChildProcess child;
            if (! child.start (juce::StringArray { "bash", script.getFullPathName(), folder.getFullPathName() }))
                fail ("Cannot run " + script.getFullPathName());

            // Output is drained before the wait. The other way round, a script that wrote more
            // than the pipe holds would block and use up the whole 60 s.
            const auto output = child.readAllProcessOutput();
            child.waitForProcessToFinish (60000);
            certificates.caFile = folder.getChildFile ("ca.pem");
            certificates.certFile = folder.getChildFile ("server.pem");
            certificates.keyFile = folder.getChildFile ("server.key");
            // A zero exit code is not enough, all three files have to exist. The folder is deleted
            // by hand because a constructor that throws gets no destructor call.
            if (child.getExitCode() != 0 || ! certificates.caFile.existsAsFile()
                || ! certificates.certFile.existsAsFile() || ! certificates.keyFile.existsAsFile())
            {
                folder.deleteRecursively();
                fail ("make_certs.sh failed: " + output);
            }
        }

        ~CertificateFolder() { folder.deleteRecursively(); }

        juce::File folder;
        TestCertificates certificates;
    };
} // namespace

//==============================================================================
/** A server started with fork/exec. It gets a parent-death signal so that it
    cannot outlive a crashed test process; its standard error (and standard
    output, unless captured) goes to a log file. */
class ServerProcess
{
public:
    ServerProcess (const juce::StringArray& arguments, const juce::File& logFile, bool captureOutput)
        : log (logFile)
    {
        // All strings are stored before a pointer to them is taken, because a growing vector moves
        // its elements and would leave argv pointing at old storage. This is done before the fork
        // since it allocates memory.
        std::vector<std::string> args;
        for (const auto& a : arguments)
            args.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        const int logFd = open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int nullFd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
        int outputPipe[2] = { -1, -1 };
        if (logFd < 0 || nullFd < 0 || (captureOutput && pipe2 (outputPipe, O_CLOEXEC) != 0))
        {
            for (int fd : { logFd, nullFd })
                if (fd >= 0)
                    close (fd);
            fail ("Cannot prepare to start " + arguments[0]);
        }

        // Upper end of the fallback loop that closes descriptors. A limit reported as -1 becomes
        // 256 and one of 1048576 becomes 65536, which keeps the loop bounded.
        const long maxFd = juce::jlimit (256L, 65536L, sysconf (_SC_OPEN_MAX));
        const pid_t parent = getpid();
        pid = fork();

        if (pid == 0)
        {
            // The signal is armed only from here on. Had the parent died between fork() and
            // prctl(), the child would have a new parent and never be told, so a changed parent id
            // ends it at once.
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit (127);
            // The copies made by dup2() do not carry O_CLOEXEC, so they stay open across execv()
            // while the originals close.
            dup2 (nullFd, 0);
            dup2 (captureOutput ? outputPipe[1] : logFd, 1);
            dup2 (logFd, 2);
            // Sockets and pipes of the test process must not live on in the server.
#ifdef SYS_close_range
            if (syscall (SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
                for (int fd = 3; fd < maxFd; ++fd)
                    close (fd);
            // execv() returns only when it fails. _exit() then ends the child without running the
            // test process's exit handlers or flushing its copied output buffers.
            execv (argv[0], argv.data());
            _exit (127);
        }

        close (logFd);
        close (nullFd);
        if (captureOutput)
        {
            // The parent must drop its write end: while a copy is open, read() does not report the
            // end of the output, and readFirstLine() would sit out its whole bound when the server
            // dies early.
            close (outputPipe[1]);
            outputFd = outputPipe[0];
        }
        if (pid < 0)
        {
            if (outputFd >= 0)
                close (outputFd);
            fail ("fork() failed");
        }
    }

    ~ServerProcess()
    {
        stop();
        if (outputFd >= 0)
            close (outputFd);
    }

    // Asks and also reaps. Once waitpid() has returned the pid, the system may give that number to
    // another process, so pid becomes -1 and a later stop() cannot signal a stranger.
    bool isRunning()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }
        return true;
    }

    // Sends SIGTERM, checks up to 200 times 10 ms apart, then sends SIGKILL, which cannot be
    // ignored, so the last waitpid() may block. Calling it again does nothing, as pid is -1 by
    // then.
    void stop()
    {
        if (! isRunning())
            return;
        kill (pid, SIGTERM);
        for (int i = 0; i < 200; ++i) // up to 2 s, then it is killed
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }
            usleep (10000);
        }
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }

    /** The first line the process writes, or an empty text when it ends
        first (or stays silent past the bound, when it hangs). */
    juce::String readFirstLine()
    {
        const auto timeoutMs = (int) serverAnswerBoundSeconds * 1000;
        std::string line;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (outputFd >= 0)
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end)
                break;
            pollfd p { outputFd, POLLIN, 0 };
            // poll() gets only the time left, so an interrupted wait goes on towards the same end
            // instead of starting afresh.
            const int ready = poll (&p, 1, (int) (end - now));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char c = 0;
            // Reading byte by byte takes nothing beyond the newline out of the pipe. "PORT
            // 43123\n" gives "PORT 43123"; a line cut off by the end of the output is dropped.
            const auto n = read (outputFd, &c, 1);
            if (n <= 0)
                break;
            if (c == '\n')
                return juce::String::fromUTF8 (line.data(), (int) line.size());
            line += c;
        }
        return {};
    }

    juce::String logText() const { return log.loadFileAsString(); }

private:
    pid_t pid = -1;
    int outputFd = -1;
    juce::File log;

    JUCE_DECLARE_NON_COPYABLE (ServerProcess)
};

//==============================================================================
const TestCertificates& TestCertificates::get()
{
    // Made on the first call and deleted at normal process exit. If the constructor throws, the
    // static stays unmade and the next call tries again.
    static const CertificateFolder made;
    return made.certificates;
}

//==============================================================================
ContentServer::ContentServer (const juce::var& catalogue, const juce::File& staticRoot)
{
    if (! catalogue.isVoid() && ! catalogue.isObject())
        fail ("A catalogue is a JSON object");
    const auto& certificates = TestCertificates::get();
    const auto python = findProgram ("python3", { "/usr/bin" });
    const auto script = sourceDir.getChildFile ("tests/servers/content_server.py");

    // Created after the certificate and program lookups, so that a missing python3 leaves no work
    // folder behind.
    work = makePrivateFolder ("ardeno-content-server");
    const auto catalogueFile = work.getChildFile ("catalogue.json");
    catalogueFile.replaceWithText (juce::JSON::toString (catalogue.isObject() ? catalogue
                                                                              : juce::var (new juce::DynamicObject())));

    // -I isolates Python from PYTHON* variables and the user's own packages. Port 0 lets the
    // server choose, and it reports the number on its first output line, so no port has to be
    // picked ahead as for nghttpd.
    juce::StringArray arguments { python, "-I", script.getFullPathName(),
        "--cert", certificates.certFile.getFullPathName(),
        "--key", certificates.keyFile.getFullPathName(),
        "--catalogue", catalogueFile.getFullPathName(),
        "--host", "127.0.0.1", "--port", "0",
        "--parent-pid", juce::String ((int) getpid()) };
    if (staticRoot != juce::File())
        arguments.addArray ({ "--static", staticRoot.getFullPathName() });

    juce::String problem;
    try
    {
        process = std::make_unique<ServerProcess> (arguments, work.getChildFile ("server.log"), true);
        const auto line = process->readFirstLine();
        // "PORT 43123" gives 43123; an empty line or other text gives 0, which counts as a failed
        // start. The ping then shows that TLS and request handling work.
        serverPort = line.startsWith ("PORT ") ? line.fromFirstOccurrenceOf (" ", false, false).getIntValue() : 0;
        if (serverPort <= 0)
            problem = "The content server did not start.";
        else if (const auto ping = request (urlFor ("/__control/ping"), "GET", {}); ping.code != CURLE_OK || ping.status != 200)
            problem = "The content server does not answer: " + ping.error;
    }
    catch (const std::exception& e)
    {
        problem = e.what();
    }

    if (problem.isNotEmpty())
    {
        // The log is read first, as it lies in the work folder about to be deleted. The destructor
        // does not run after a throw from here, hence the cleanup by hand.
        const auto log = process != nullptr ? process->logText() : juce::String();
        process.reset();
        work.deleteRecursively();
        fail (problem + "\n" + log);
    }
}

ContentServer::~ContentServer()
{
    process.reset();
    work.deleteRecursively();
}

juce::String ContentServer::url() const { return "https://127.0.0.1:" + juce::String (serverPort); }
juce::String ContentServer::urlFor (const juce::String& path) const { return url() + path; }
int ContentServer::port() const { return serverPort; }

// A failed request is recorded as a non-fatal failure and the test carries on. replyText is filled
// even then, so it can hold an error body or be empty.
void ContentServer::control (const juce::String& method, const juce::String& path, const juce::String& body,
    juce::String* replyText) const
{
    const auto reply = request (urlFor (path), method, body);
    if (reply.code != CURLE_OK || reply.status != 200)
        ADD_FAILURE() << "Content server control " << path << " failed: " << reply.error
                      << " HTTP " << reply.status << " " << reply.body << "\nServer log:\n"
                      << process->logText();
    if (replyText != nullptr)
        *replyText = reply.body;
}

void ContentServer::setCatalogue (const juce::var& catalogue)
{
    control ("POST", "/__control/catalogue", juce::JSON::toString (catalogue, true));
}

void ContentServer::addFault (const juce::String& pathPrefix, const juce::var& fault)
{
    // The properties go into a new object because juce::var shares objects by reference and the
    // caller's fault must stay unchanged. withPath keeps the object alive. The path is set last,
    // so it replaces a "path" already in the fault.
    auto* object = new juce::DynamicObject();
    juce::var withPath (object);
    if (auto* given = fault.getDynamicObject())
        for (const auto& property : given->getProperties())
            object->setProperty (property.name, property.value);
    else
        ADD_FAILURE() << "A fault is a JSON object";
    object->setProperty ("path", pathPrefix);
    control ("POST", "/__control/fault", juce::JSON::toString (withPath, true));
}

void ContentServer::reset()
{
    control ("POST", "/__control/reset", {});
}

void ContentServer::release()
{
    control ("POST", "/__control/release", {});
}

juce::Array<juce::var> ContentServer::requests() const
{
    // A recorded NUL reads back as U+FFFD, which matters when comparing binary bodies. A reply
    // that is not a JSON array gives an empty list.
    juce::String text;
    control ("GET", "/__control/requests", {}, &text);
    // JUCE's parser refuses NUL characters, which binary upload bodies carry.
    const auto parsed = juce::JSON::parse (text.replace ("\\u0000", "\\ufffd"));
    if (const auto* list = parsed.getArray())
        return *list;
    return {};
}

//==============================================================================
Http2FileServer::Http2FileServer (const juce::File& docRoot)
{
    if (! docRoot.isDirectory())
        fail ("The HTTP/2 document root is not a folder: " + docRoot.getFullPathName());

    const auto& certificates = TestCertificates::get();
    const auto nghttpd = findProgram ("nghttpd", { "/usr/sbin", "/usr/bin" });
    work = makePrivateFolder ("ardeno-http2-server");
    juce::String lastLog;

    // The port is picked before nghttpd binds it; when something else takes it
    // meanwhile nghttpd ends (or a foreign server answers), so try another one.
    try
    {
        // Each attempt has its own port and log file; lastLog keeps the latest log for the error
        // text. An exception ends the attempts altogether.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const int candidate = pickFreePort();
            process = std::make_unique<ServerProcess> (
                juce::StringArray { nghttpd, "--address=127.0.0.1", "--htdocs=" + docRoot.getFullPathName(),
                    juce::String (candidate), certificates.keyFile.getFullPathName(),
                    certificates.certFile.getFullPathName() },
                work.getChildFile ("nghttpd-" + juce::String (attempt) + ".log"), false);

            // nghttpd says nothing when it listens: it is asked until it answers or ends.
            const auto probeUrl = "https://127.0.0.1:" + juce::String (candidate) + "/";
            const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) serverAnswerBoundSeconds * 1000;
            while (process->isRunning() && juce::Time::getMillisecondCounter() < giveUp)
            {
                const auto probe = request (probeUrl, "GET", {}, true);
                // An HTTP/2 answer could come from a foreign server on that port, so nghttpd must
                // also still be running afterwards. The status is not examined: a 404 for a root
                // without an index page shows just as well that it listens.
                if (probe.code == CURLE_OK && probe.httpVersion == CURL_HTTP_VERSION_2_0 && process->isRunning())
                {
                    serverPort = candidate;
                    return;
                }
                juce::Thread::sleep (50);
            }
            lastLog = process->logText();
            process.reset();
        }
    }
    catch (const std::exception& e)
    {
        lastLog = e.what();
    }

    process.reset();
    work.deleteRecursively();
    fail ("nghttpd did not start: " + lastLog);
}

Http2FileServer::~Http2FileServer()
{
    process.reset();
    work.deleteRecursively();
}

juce::String Http2FileServer::url() const { return "https://127.0.0.1:" + juce::String (serverPort); }
int Http2FileServer::port() const { return serverPort; }

//==============================================================================
ScopedServerSettings::ScopedServerSettings (const ContentServer* server)
    : previousCaFile (platform::PortSettings::getExtraCaFile()),
      previousContentUrl (platform::PortSettings::getContentServerUrl()),
      previousAccountUrl (platform::PortSettings::getAccountServerUrl())
{
    // The old values were saved in the initialiser list, before this first change. Without a
    // server just the CA changes here, yet the destructor puts back all three values. Nested
    // objects have to end in reverse order to restore correctly.
    platform::PortSettings::setExtraCaFile (TestCertificates::get().caFile);
    if (server != nullptr)
    {
        platform::PortSettings::setContentServerUrl (server->url());
        platform::PortSettings::setAccountServerUrl (server->url());
    }
}

ScopedServerSettings::~ScopedServerSettings()
{
    platform::PortSettings::setExtraCaFile (previousCaFile);
    platform::PortSettings::setContentServerUrl (previousContentUrl);
    platform::PortSettings::setAccountServerUrl (previousAccountUrl);
}

} // namespace testing_support
