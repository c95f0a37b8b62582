#pragma once

#include "products/DownloadJob.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** Writes the files that arrived whole, on a thread of its own, so that the
    downloader's thread goes on receiving while the disk works: a library of
    thousands of small files is otherwise as slow as its creates and renames.

    Each added file is handed, in the order added, to the function given to
    the constructor. add() waits while more than a few megabytes are waiting
    for the disk, so memory stays bounded however slow the disk is. Belongs
    to the job's thread: one attempt's writes, finished before it ends.
*/
class ProductManager::DownloadJob::FileWriter
{
public:
    struct Arrived
    {
        const product::File* entry = nullptr;
        juce::String path;
        juce::URL url;
        std::vector<char> bytes;
    };

    explicit FileWriter (std::function<void (Arrived&)> write);

    /** Writes what was added, then ends the thread. */
    ~FileWriter();

    void add (const product::File& entry, const juce::String& path, const juce::URL& url, const char* data, size_t size);

    /** Waits until everything added has been written. */
    void finish();

    static constexpr size_t maxWaitingBytes = 8 * 1024 * 1024;

private:
    void run();

    const std::function<void (Arrived&)> write;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Arrived> waiting;
    size_t waitingBytes = 0;
    bool writing = false;
    bool ending = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (FileWriter)
};
