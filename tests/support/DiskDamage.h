#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace testing_support
{

/** One way an installed file gets damaged on disk behind the application's back. */
struct DiskDamage
{
    const char* what;
    std::function<void (const juce::File&)> apply;
};

/** A file deleted, grown by a byte, and one with a bit flipped (written
    anew, so its modification time changes as it would). */
inline std::vector<DiskDamage> diskDamages()
{
    return {
        { "deleted", [] (const juce::File& f)
            {
                ASSERT_TRUE (f.deleteFile());
            } },
        { "grown by a byte", [] (const juce::File& f)
            {
                ASSERT_TRUE (f.appendText ("x"));
            } },
        { "a bit flipped", [] (const juce::File& f)
            {
                juce::MemoryBlock bytes;
                ASSERT_TRUE (f.loadFileAsData (bytes));
                ASSERT_GT (bytes.getSize(), 0u);
                static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x08;
                ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
            } },
    };
}

/** Writes a file's new bytes over its old ones in place. A server that keeps
    the file open (the HTTP/2 test server does, and trusts an unchanged size
    and time) then serves the new bytes and not the old file it still holds. */
inline void overwriteInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    ASSERT_EQ (file.getSize(), (juce::int64) bytes.getSize()) << "only same-size rewrites stay in place";
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (out.setPosition (0));
    ASSERT_TRUE (out.write (bytes.getData(), bytes.getSize()));
    out.flush();
    ASSERT_TRUE (out.getStatus().wasOk());
}

} // namespace testing_support
