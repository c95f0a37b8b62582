/*
 * Checks the runtime helpers for threads, sleeping, aligned memory and the interface language,
 * edge cases included. The thread test and its worker share one atomic counter, which shows that
 * the worker runs before it is stopped. The language test swaps the process's locale variables
 * through a scoped object, so no case depends on the machine's settings or on the case before it.
 */
#include <gtest/gtest.h>

#include "support/RuntimeUtilities.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

using namespace Quelm;

namespace
{
std::atomic<int> runtimeSpinLoops { 0 };

void* spinUntilCancelled (void*)
{
    // The loop has no exit of its own, so the thread ends only when a cancellation request takes
    // effect in usleep.
    for (;;)
    {
        ++runtimeSpinLoops;
        ::usleep (1000); // a cancellation point
    }
    return nullptr;
}

/** Sets the locale variables for one test and puts the old values back. */
class ScopedLocaleEnvironment
{
public:
    explicit ScopedLocaleEnvironment (const std::map<std::string, std::string>& values)
    {
        for (const auto* name : names)
        {
            // The text is copied before unsetenv, as getenv's pointer may not outlive the change;
            // a variable that was not set gets no entry.
            if (const auto* old = std::getenv (name))
                saved[name] = old;
            ::unsetenv (name);
        }
        for (const auto& [name, value] : values)
            ::setenv (name.c_str(), value.c_str(), 1);
    }

    ~ScopedLocaleEnvironment()
    {
        // Clearing all four first removes those the test set but the process did not have before.
        for (const auto* name : names)
            ::unsetenv (name);
        for (const auto& [name, value] : saved)
            ::setenv (name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::map<std::string, std::string> saved;
};
} // namespace

TEST (RuntimeUtilities, ThreadsRunUntilStopped)
{
    for (const auto offset : { 0, -5, 5 })
    {
        runtimeSpinLoops = 0;
        const auto thread = startThread (spinUntilCancelled, nullptr, offset);
        ASSERT_NE (thread, pthread_t {}) << offset;

        // A count of 2 means the worker has come back from its first usleep, so the stop meets a
        // loop under way.
        while (runtimeSpinLoops.load() < 2)
            ::usleep (100);

        EXPECT_EQ (stopThread (thread), 0);
    }

    EXPECT_EQ (startThread (nullptr, nullptr, 0), pthread_t {});
    EXPECT_NE (stopThread (pthread_t {}), 0);
}

TEST (RuntimeUtilities, SmallHelpers)
{
    doNothing();
    EXPECT_EQ (returnZero(), 0);
    EXPECT_EQ (sleepMilliseconds (2), 0);
    EXPECT_EQ (sleepMilliseconds (0), 0);
    EXPECT_EQ (sleepMilliseconds (-100), 0);
}

TEST (RuntimeUtilities, AlignedAllocation)
{
    for (std::size_t alignment = 2; alignment <= 8192; alignment *= 2)
        for (const std::size_t size : { 0u, 1u, 100u, 5000u })
        {
            auto* block = alignedAlloc (size, alignment);
            ASSERT_NE (block, nullptr) << alignment;
            EXPECT_EQ ((std::uintptr_t) block % alignment, 0u) << alignment;
            std::memset (block, 0xab, size);
            alignedFree (block);
        }

    for (const std::size_t alignment : { 0u, 1u, 3u, 6u, 24u })
        EXPECT_EQ (alignedAlloc (64, alignment), nullptr) << alignment;

    // SIZE_MAX - 4 plus 16 wraps round to 11, so a size padded without a check would look small.
    EXPECT_EQ (alignedAlloc (SIZE_MAX - 4, 16), nullptr);
    alignedFree (nullptr);
}

TEST (RuntimeUtilities, UILanguage)
{
    struct Case
    {
        std::map<std::string, std::string> environment;
        const char* expected;
    };
    // LC_ALL and LC_MESSAGES each win over LANG, the list "ja:de" yields its first entry, and
    // French falls back to "en".
    const Case cases[] = {
        { { { "LANG", "de_DE.UTF-8" } }, "de" },
        { { { "LANG", "ja_JP.UTF-8" } }, "ja" },
        { { { "LANG", "fr_FR.UTF-8" } }, "en" },
        { { { "LANG", "de_DE.UTF-8" }, { "LC_ALL", "ja_JP" } }, "ja" },
        { { { "LANG", "en_GB" }, { "LC_MESSAGES", "de_AT@euro" } }, "de" },
        { { { "LANG", "en_US.UTF-8" }, { "LANGUAGE", "ja:de" } }, "ja" },
        { { { "LANG", "C" }, { "LANGUAGE", "de" } }, "en" }, // LANGUAGE needs a real locale
        { { { "LANG", "POSIX" } }, "en" },
        { {}, "kept" }, // no preference: buffer untouched
    };

    for (const auto& c : cases)
    {
        ScopedLocaleEnvironment environment (c.environment);
        char buffer[8] = "kept";
        EXPECT_STREQ (getUILanguage (buffer), c.expected);
    }

    EXPECT_EQ (getUILanguage (nullptr), nullptr);
}
