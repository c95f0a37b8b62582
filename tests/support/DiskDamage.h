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

} // namespace testing_support
