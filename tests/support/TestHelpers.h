#pragma once

#include <cstdio>
#include <ftw.h>
#include <functional>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <ostream>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/PortSettings.h"

namespace testing_support
{

/** A fresh folder below the system temporary folder, deleted with the object. */
class TempFolder
{
public:
    // mkdtemp, because tests run in parallel processes and a name that merely
    // did not exist a moment ago may be taken by the time it is created.
    TempFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("ardeno-test-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
        jassert (folder.isDirectory());
    }

    // By bytes rather than JUCE's deleteRecursively, whose listing passes
    // over a name such as "..." and misreads names that are not UTF-8. Each
    // entry is tried: a folder that cannot be listed may still be empty.
    ~TempFolder()
    {
        if (folder == juce::File())
            return;

        ::nftw (
            folder.getFullPathName().toRawUTF8(), [] (const char* path, const struct stat*, int, FTW*)
            {
                ::remove (path);
                return 0;
            },
            32, FTW_DEPTH | FTW_PHYS);
    }

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& child) const { return folder.getChildFile (child); }

private:
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** Points the stand-in for "/" at a temporary folder for the test's lifetime. */
class ScopedTestRoot
{
public:
    ScopedTestRoot() : previous (platform::PortSettings::getRoot())
    {
        platform::PortSettings::setRoot (temp.get());
    }

    ~ScopedTestRoot() { platform::PortSettings::setRoot (previous); }

    const juce::File& get() const noexcept { return temp.get(); }

private:
    TempFolder temp;
    juce::File previous;
};

/** Runs the message loop until the condition holds or the time is up. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Runs the message loop until the condition holds, and still holds once
    every message posted by then has been handled. Work on other threads
    changes its own state at once but tells the windows by posted messages,
    and on a loaded machine a turn of the loop can end before it reaches
    them; they are handled in the order they were posted, so one posted when
    the condition holds arrives after all that the work posted before. */
inline bool pumpUntilDelivered (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    std::shared_ptr<bool> delivered;

    return pumpUntil ([&]
        {
            if (! condition())
            {
                delivered = nullptr;
                return false;
            }

            if (delivered == nullptr)
            {
                delivered = std::make_shared<bool> (false);
                juce::MessageManager::callAsync ([delivered]
                    {
                        *delivered = true;
                    });
            }

            return *delivered;
        },
        timeoutMs);
}

/** Sets the process's umask for a scope. */
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) { }
    ~ScopedUmask() { ::umask (previous); }

private:
    const mode_t previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedUmask)
};

/** The entry's permission bits, a link's own rather than its target's; -1 when there is no entry. */
inline int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

/** The file's bytes as they are, taken as UTF-8 text; empty when it cannot be read. */
inline juce::String bytesAsTextOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}

/** Makes the folder, if missing, and gives it exactly the mode, whatever the umask. */
inline juce::File makeFolderWithMode (const juce::File& folder, mode_t mode)
{
    EXPECT_TRUE (folder.createDirectory()) << folder.getFullPathName();
    EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), mode), 0) << folder.getFullPathName();
    return folder;
}

/** Writes the file and gives it exactly the mode, whatever the umask. */
inline juce::File makeFileWithMode (const juce::File& file, const juce::String& text, mode_t mode)
{
    EXPECT_TRUE (file.replaceWithText (text)) << file.getFullPathName();
    EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0) << file.getFullPathName();
    return file;
}

} // namespace testing_support

namespace juce
{

// Readable failure messages: GoogleTest finds these by argument-dependent lookup.
inline void PrintTo (const String& text, std::ostream* out)
{
    *out << text.quoted().toStdString();
}

inline void PrintTo (const StringArray& texts, std::ostream* out)
{
    *out << "{ ";

    for (int i = 0; i < texts.size(); ++i)
        *out << (i > 0 ? ", " : "") << texts[i].quoted().toStdString();

    *out << " }";
}

} // namespace juce
