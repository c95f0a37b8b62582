#include <gtest/gtest.h>

#include "platform/ProgramProtection.h"

#include <sys/prctl.h>

// This program out of the drawing process's reach where the kernel cannot
// confine that process's reads.

namespace
{

/** Makes this test process dumpable again on every path. */
struct CfDumpableAgain
{
    ~CfDumpableAgain() { ::prctl (PR_SET_DUMPABLE, 1, 0, 0, 0); }
};

// Without Landlock the program is no longer dumpable, and the log says why;
// with it nothing changes.
TEST (ProgramProtection, WithoutLandlockTheProgramIsNotDumpable)
{
    const CfDumpableAgain dumpableAgain;
    ASSERT_EQ (::prctl (PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

    EXPECT_EQ (platform::ProgramProtection::keepOutOfReach (1), juce::String());
    EXPECT_EQ (::prctl (PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

    const auto note = platform::ProgramProtection::keepOutOfReach (0);
    EXPECT_EQ (::prctl (PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    EXPECT_TRUE (note.contains ("no Landlock") && note.contains ("not dumpable")) << note;
}

} // namespace
