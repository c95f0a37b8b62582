// The yardstick of bench/app_bench.sh: the least a client must do for an
// unattended install, in one process with libcurl and nothing else: sign in,
// fetch the owned-product list and each product's file list on one kept-alive
// connection, fetch every file of those products on 8 HTTP/2 streams, check
// each file's size and CRC-32C while writing it, and run the installer
// stand-in on each package. Like the application, it gives up on a transfer
// that stalls (less than 100 bytes a second for 10 seconds) and tries it again,
// up to 5 times: libcurl 7.88's HTTP/2 streams now and then wait for ever.
//
//   reference_client SERVER_URL CA_FILE USER PASSWORD OUT_FOLDER INSTALLER ROOT ID:VERSION...
//
// Prints "files N bytes N" and exits 0 when everything arrived intact.

#include "support/Crc32c.h"

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

namespace
{
constexpr int streams = 8;
constexpr int triesPerTransfer = 5;

size_t appendToBlock (char* data, size_t size, size_t count, void* block)
{
    static_cast<juce::MemoryBlock*> (block)->append (data, size * count);
    return size * count;
}

/** One file on its way to disk, its CRC-32C made as it arrives. */
struct Download
{
    juce::String url;
    juce::File target;
    juce::int64 size = 0;
    juce::uint32 crc = 0;

    // Written as the application writes a new file: without JUCE's flush,
    // which would wait for the disk (fsync) at the end of every file.
    std::FILE* out = nullptr;
    juce::uint32 running = 0;
    juce::int64 received = 0;
    int tries = 0;
    CURL* easy = nullptr;

    static size_t write (char* data, size_t size, size_t count, void* self)
    {
        auto& d = *static_cast<Download*> (self);
        const auto n = size * count;
        d.running = Quelm::Crc32c::extend (d.running, data, n);
        d.received += (juce::int64) n;
        return std::fwrite (data, 1, n, d.out) == n ? n : 0;
    }
};

void setCommon (CURL* easy, const char* caFile)
{
    curl_easy_setopt (easy, CURLOPT_CAINFO, caFile);
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
}

bool fetch (CURL* easy, const juce::String& url, juce::MemoryBlock& reply, const juce::String& form = {})
{
    reply.reset();
    curl_easy_setopt (easy, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, appendToBlock);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &reply);

    if (form.isNotEmpty())
        curl_easy_setopt (easy, CURLOPT_COPYPOSTFIELDS, form.toRawUTF8());
    else
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);

    long status = 0;
    const auto ok = curl_easy_perform (easy) == CURLE_OK;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    return ok && status == 200;
}

juce::String escaped (CURL* easy, const juce::String& text)
{
    auto* e = curl_easy_escape (easy, text.toRawUTF8(), 0);
    const juce::String result (e);
    curl_free (e);
    return result;
}

int fail (const juce::String& why)
{
    std::fprintf (stderr, "reference_client: %s\n", why.toRawUTF8());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 9)
        return fail ("usage: SERVER_URL CA_FILE USER PASSWORD OUT_FOLDER INSTALLER ROOT ID:VERSION...");

    const juce::String server (argv[1]), user (argv[3]), password (argv[4]);
    const char* caFile = argv[2];
    const juce::File out (argv[5]), installer (argv[6]), root (argv[7]);

    curl_global_init (CURL_GLOBAL_DEFAULT);
    auto* control = curl_easy_init();
    setCommon (control, caFile);
    curl_easy_setopt (control, CURLOPT_COOKIEFILE, "");

    juce::MemoryBlock reply;

    if (! fetch (control, server + "/login/ardeno/", reply,
            "username=" + escaped (control, user) + "&password=" + escaped (control, password)))
        return fail ("the sign-in failed");

    if (! fetch (control, server + "/products/owned/?includeExpired=1", reply)
        || ! juce::JSON::parse (reply.toString()).isObject())
        return fail ("the product list did not arrive");

    std::deque<std::unique_ptr<Download>> queue;
    juce::Array<juce::File> packages;

    for (int i = 8; i < argc; ++i)
    {
        const auto product = juce::String (argv[i]).upToFirstOccurrenceOf (":", false, false);
        const auto version = juce::String (argv[i]).fromFirstOccurrenceOf (":", false, false);

        if (! fetch (control, server + "/products/urls/" + version + "/mac/" + product + "/", reply))
            return fail ("no file list for " + product);

        const auto list = juce::JSON::parse (reply.toString());

        for (auto& entry : *list["files"].getArray())
        {
            auto d = std::make_unique<Download>();
            d->url = list["urls"][juce::Identifier (entry["CRC32C"].toString())].toString();
            d->target = out.getChildFile (product).getChildFile (entry["NAME"].toString());
            d->size = (juce::int64) entry["SIZE"];
            d->crc = (juce::uint32) (juce::int64) entry["CRC32C"];

            if (d->target.getFileName().endsWithIgnoreCase (".pkg"))
                packages.add (d->target);

            queue.push_back (std::move (d));
        }
    }

    auto* multi = curl_multi_init();
    curl_multi_setopt (multi, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX);
    curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) streams);

    std::vector<std::unique_ptr<Download>> active;
    int files = 0;
    juce::int64 bytes = 0;
    bool intact = true;

    const auto start = [&]
    {
        while (active.size() < (size_t) streams && ! queue.empty())
        {
            auto d = std::move (queue.front());
            queue.pop_front();
            d->target.getParentDirectory().createDirectory();
            d->out = std::fopen (d->target.getFullPathName().toRawUTF8(), "wb");

            if (d->out == nullptr)
            {
                intact = false;
                continue;
            }

            d->running = 0;
            d->received = 0;
            d->easy = curl_easy_init();
            setCommon (d->easy, caFile);
            curl_easy_setopt (d->easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
            curl_easy_setopt (d->easy, CURLOPT_LOW_SPEED_TIME, 10L);
            // curl's own tool reads 100 KiB at a time; libcurl's default of 16 KiB
            // costs a wait and a callback for every 16 KiB of a large file.
            curl_easy_setopt (d->easy, CURLOPT_BUFFERSIZE, 100L * 1024L);
            curl_easy_setopt (d->easy, CURLOPT_URL, d->url.toRawUTF8());
            curl_easy_setopt (d->easy, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);
            curl_easy_setopt (d->easy, CURLOPT_PIPEWAIT, 1L);
            curl_easy_setopt (d->easy, CURLOPT_WRITEFUNCTION, Download::write);
            curl_easy_setopt (d->easy, CURLOPT_WRITEDATA, d.get());
            curl_easy_setopt (d->easy, CURLOPT_PRIVATE, d.get());
            curl_multi_add_handle (multi, d->easy);
            active.push_back (std::move (d));
        }
    };

    start();
    int running = 1;

    while (running > 0 || ! active.empty())
    {
        curl_multi_perform (multi, &running);

        int left = 0;
        while (auto* message = curl_multi_info_read (multi, &left))
        {
            if (message->msg != CURLMSG_DONE)
                continue;

            Download* done = nullptr;
            curl_easy_getinfo (message->easy_handle, CURLINFO_PRIVATE, &done);
            intact = std::fclose (done->out) == 0 && intact;
            done->out = nullptr;
            const auto result = message->data.result;
            curl_multi_remove_handle (multi, done->easy);
            curl_easy_cleanup (done->easy);
            done->easy = nullptr;

            for (auto it = active.begin(); it != active.end(); ++it)
                if (it->get() == done)
                {
                    auto finished = std::move (*it);
                    active.erase (it);

                    if (result != CURLE_OK && ++finished->tries < triesPerTransfer)
                    {
                        std::fprintf (stderr, "reference_client: again after %s: %s\n", curl_easy_strerror (result),
                            finished->url.toRawUTF8());
                        queue.push_front (std::move (finished));
                    }
                    else
                    {
                        intact = intact && result == CURLE_OK && finished->received == finished->size
                                 && finished->running == finished->crc;
                        ++files;
                        bytes += finished->received;
                    }

                    break;
                }
        }

        start();

        if (running > 0 || ! active.empty())
            curl_multi_poll (multi, nullptr, 0, 1000, nullptr);
    }

    curl_multi_cleanup (multi);
    curl_easy_cleanup (control);

    for (auto& package : packages)
    {
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { installer.getFullPathName(), "-pkg", package.getFullPathName(),
                "-target", root.getFullPathName() })
            || ! child.readAllProcessOutput().contains ("was successful"))
            return fail ("the installer failed on " + package.getFullPathName());
    }

    curl_global_cleanup();
    std::printf ("files %d bytes %lld\n", files, (long long) bytes);
    return intact ? 0 : fail ("a file arrived damaged or incomplete");
}
