/*
 * Passes arrived files from the caller of add() to one writer thread, through a queue guarded by a
 * mutex. One condition variable serves add() waiting for room, finish() waiting for the end and
 * run() waiting for work, so each change notifies all waiters.
 */
#include "products/FileWriter.h"

#include "support/Logging.h"

#include <exception>

ProductManager::DownloadJob::FileWriter::FileWriter (std::function<void (Arrived&)> writeToUse)
    : write (std::move (writeToUse)),
      thread ([this]
          {
              run();
          })
{
}

ProductManager::DownloadJob::FileWriter::~FileWriter()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        ending = true;
    }

    changed.notify_all();
    thread.join();
}

void ProductManager::DownloadJob::FileWriter::add (const product::File& entry, const juce::String& path,
    const juce::URL& url, const char* data, size_t size)
{
    // Copied before locking, so a large copy does not hold up the writer.
    Arrived arrived { &entry, path, url, std::vector<char> (data, data + size) };

    std::unique_lock<std::mutex> guard (lock);

    // One file always fits, however large: otherwise nothing could move.
    changed.wait (guard, [this]
        {
            return waitingBytes < maxWaitingBytes;
        });

    // May pass the limit by one file: with 8,000,000 bytes waiting, 5,000,000 more are accepted,
    // and the next add() waits.
    waitingBytes += size;
    waiting.push_back (std::move (arrived));
    guard.unlock();
    changed.notify_all();
}

void ProductManager::DownloadJob::FileWriter::finish()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this]
        {
            // The file being written has already left the queue, so an empty queue alone is not
            // enough.
            return waiting.empty() && ! writing;
        });
}

void ProductManager::DownloadJob::FileWriter::run()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this]
            {
                return ending || ! waiting.empty();
            });

        // Reached only when ending, after the queue has been written out.
        if (waiting.empty())
            return;

        auto arrived = std::move (waiting.front());
        waiting.pop_front();
        writing = true;
        guard.unlock();

        try
        {
            write (arrived);
        }
        catch (const std::exception& e)
        {
            // Left unwritten, the file counts as missing and is fetched again.
            Quelm::Logging::logMessage ("Write failed: " + arrived.path + " (" + e.what() + ")", Quelm::LogLevel::error);
        }

        guard.lock();
        waitingBytes -= arrived.bytes.size();
        writing = false;
        changed.notify_all();
    }
}
