/*
 * Drives SnapshotHistory over a 16-byte array and compares the bytes, the reported ranges and the
 * number of callbacks after each run of snapshots, undos and redos. The fixture hooks itself into
 * the history's callbacks, and change() writes bytes and then takes a snapshot, so one call stands
 * for one step. The last test checks the delta functions by themselves, on short byte strings.
 */
#include <gtest/gtest.h>

#include "support/SnapshotHistory.h"

#include <array>

using Quelm::SnapshotHistory;

namespace
{

juce::Array<juce::Range<int>> ranges (std::initializer_list<juce::Range<int>> list)
{
    juce::Array<juce::Range<int>> result;
    for (auto r : list)
        result.add (r);
    return result;
}

/** A 16-byte memory under a history that counts its notices and names each
    step after the memory's first byte. */
struct HistoryFixture : ::testing::Test
{
    HistoryFixture()
    {
        history.nameProvider = [this]
        {
            return juce::String ((int) memory[0]);
        };
        history.extraStateProvider = [this]
        {
            return juce::MemoryBlock (&extraCounter, sizeof (extraCounter));
        };
        history.onChanged = [this]
        {
            ++changes;
        };
        history.onBeforeRestore = [this] (const SnapshotHistory::ChangeInfo& i)
        {
            before.add (i.ranges);
        };
        history.onAfterRestore = [this] (const SnapshotHistory::ChangeInfo& i)
        {
            ++restores;
            // Copied, then moved in: JUCE 7's copy assignment of an empty
            // MemoryBlock hands a null pointer to memcpy.
            lastInfo = SnapshotHistory::ChangeInfo (i);
        };
        // Comes after the callbacks are set, because it already calls onChanged once: the tests
        // start with changes at 1.
        history.setMemory (memory.data(), (int) memory.size());
    }

    // Writes first to last inclusive, while the history reports half-open ranges: change (4, 7, 1)
    // comes back as { 4, 8 }. The counter moves too, so that each step has an extra state of its
    // own.
    void change (int first, int last, char value)
    {
        for (int i = first; i <= last; ++i)
            memory[(size_t) i] = value;
        ++extraCounter;
        history.takeSnapshot (false);
    }

    std::array<char, 16> memory {};
    int extraCounter = 0;
    SnapshotHistory history;
    int changes = 0, restores = 0;
    juce::Array<juce::Array<juce::Range<int>>> before;
    SnapshotHistory::ChangeInfo lastInfo;
};

TEST_F (HistoryFixture, UndoAndRedoRestoreTheMemoryAndNameTheChangedRanges)
{
    EXPECT_EQ (changes, 1);
    change (4, 7, 1);
    change (0, 0, 2);
    change (15, 15, 3);
    EXPECT_EQ (changes, 4);

    history.undo();
    EXPECT_EQ (memory[15], 0);
    history.undo();
    EXPECT_EQ (memory[0], 0);
    EXPECT_EQ (memory[4], 1);
    EXPECT_EQ (before.getLast(), ranges ({ { 0, 1 } }));

    history.undo();
    EXPECT_EQ (before.getLast(), ranges ({ { 4, 8 } }));
    EXPECT_EQ (memory, (std::array<char, 16> {}));
    EXPECT_FALSE (history.canUndo());

    // The extra state goes back to what it was before the first step: none.
    EXPECT_TRUE (lastInfo.extraAfter.isEmpty());

    // With no step left, an undo must call neither onChanged nor onAfterRestore.
    const auto restoresSoFar = restores;
    const auto changesSoFar = changes;
    history.undo();
    EXPECT_EQ (restores, restoresSoFar);
    EXPECT_EQ (changes, changesSoFar);

    // Brings back the first of the three undone steps; two are left, so canRedo() stays true.
    history.redo();
    EXPECT_EQ (memory[4], 1);
    EXPECT_TRUE (history.canRedo());

    // A new step drops the redo steps.
    change (8, 8, 9);
    EXPECT_FALSE (history.canRedo());
    history.undo();
    EXPECT_EQ (memory[8], 0);
    EXPECT_EQ (memory[4], 1);
    history.undo();
    EXPECT_FALSE (history.canUndo());
}

TEST_F (HistoryFixture, UnchangedMemorySuspensionAndTheEntryLimit)
{
    history.takeSnapshot (true);
    EXPECT_EQ (changes, 2) << "a snapshot without a change still tells the owner";
    EXPECT_FALSE (history.canUndo());

    // While suspended, neither the snapshot nor the undo has an effect, so byte 1 keeps its 5
    // without a step for it.
    history.setSuspended (true);
    change (1, 1, 5);
    history.undo();
    EXPECT_EQ (changes, 2);
    EXPECT_FALSE (history.canUndo());
    history.setSuspended (false);

    // Three steps meet a limit of two: the one that set byte 2 is dropped, and the two undos take
    // back bytes 4 and 3.
    history.setMaxEntries (2);
    change (2, 2, 6); // the suspended change of byte 1 comes along with this one
    change (3, 3, 7);
    change (4, 4, 8);
    history.undo();
    history.undo();
    EXPECT_FALSE (history.canUndo());
    EXPECT_EQ (memory[2], 6) << "the oldest step was dropped";
    EXPECT_EQ (memory[3], 0);
    EXPECT_EQ (restores, 2);
}

TEST (SnapshotDeltas, DeltasRoundTripOverTheShorterLength)
{
    const juce::MemoryBlock older ("\x01\x02\x03\xff", 4), newer ("\x01\x05\x03\x00\x09", 5);
    const auto delta = Quelm::makeDelta (older, newer);

    // A delta is newer minus older for each byte, modulo 256: 5 - 2 gives 3 and 0x00 - 0xff wraps
    // to 1. The fifth byte of newer has no partner and is left out.
    EXPECT_EQ (Quelm::decompressDelta (delta), juce::MemoryBlock ("\x00\x03\x00\x01", 4));
    EXPECT_EQ (Quelm::applyDelta (older, delta), juce::MemoryBlock ("\x01\x05\x03\x00", 4));
    EXPECT_EQ (Quelm::revertDelta (juce::MemoryBlock ("\x01\x05\x03\x00", 4), delta), older);
    EXPECT_TRUE (Quelm::makeDelta (older, older).isEmpty());
    // Each run of non-zero bytes becomes one range with an exclusive end: byte 0 gives { 0, 1 },
    // bytes 2 and 3 give { 2, 4 }.
    EXPECT_EQ (Quelm::findChangedRanges (juce::MemoryBlock ("\x01\x00\x02\x03", 4)),
        ranges ({ { 0, 1 }, { 2, 4 } }));
}

} // namespace
