/*
 * Undo and redo for a caller's block of memory, stored as compressed byte differences between
 * successive states. An uncompressed copy of the last known state is compared with the live memory
 * at each snapshot; the difference becomes an entry and the copy moves up to the new state. A step
 * back or forward inflates one entry, subtracts it from or adds it to that copy, and writes the
 * result over the live memory. Each entry therefore fits just the state next to it, and entries
 * must be walked in order. setMemory comes first, as it sets the state that the first difference
 * is measured from.
 */
#include "support/SnapshotHistory.h"

#include <cstring>
#include <iostream>

namespace Quelm
{

namespace
{
    /** base ± delta over the shorter of the two lengths. */
    juce::MemoryBlock combine (const juce::MemoryBlock& base, const juce::MemoryBlock& delta, int sign)
    {
        const auto n = juce::jmin (base.getSize(), delta.getSize());
        juce::MemoryBlock result (n);
        auto* out = static_cast<juce::uint8*> (result.getData());
        const auto* a = static_cast<const juce::uint8*> (base.getData());
        const auto* d = static_cast<const juce::uint8*> (delta.getData());

        // The cast back to a byte wraps modulo 256, so minus undoes plus: 250 plus a delta of 10
        // gives 4, and 4 minus 10 gives 250 again.
        for (size_t i = 0; i < n; ++i)
            out[i] = (juce::uint8) (a[i] + sign * d[i]);

        return result;
    }
} // namespace

juce::MemoryBlock compressDelta (const juce::MemoryBlock& delta)
{
    juce::MemoryOutputStream out;

    {
        // The inner scope destroys the compressor before the block is taken; its destructor
        // flushes the end of the stream, which out would otherwise lack.
        juce::GZIPCompressorOutputStream zip (out, 9);
        zip.write (delta.getData(), delta.getSize());
    }

    return out.getMemoryBlock();
}

juce::MemoryBlock decompressDelta (const juce::MemoryBlock& compressed)
{
    juce::MemoryInputStream in (compressed, false);
    juce::GZIPDecompressorInputStream unzip (in);
    juce::MemoryBlock result;
    unzip.readIntoMemoryBlock (result);
    return result;
}

juce::MemoryBlock makeDelta (const juce::MemoryBlock& older, const juce::MemoryBlock& newer)
{
    const auto n = juce::jmin (older.getSize(), newer.getSize());
    juce::MemoryBlock delta (n, true);
    auto* d = static_cast<juce::uint8*> (delta.getData());
    const auto* a = static_cast<const juce::uint8*> (older.getData());
    const auto* b = static_cast<const juce::uint8*> (newer.getData());
    bool differs = false;

    for (size_t i = 0; i < n; ++i)
    {
        d[i] = (juce::uint8) (b[i] - a[i]);
        differs = differs || d[i] != 0;
    }

    // Empty means unchanged, which lets takeSnapshot skip the step without inflating anything.
    return differs ? compressDelta (delta) : juce::MemoryBlock();
}

juce::MemoryBlock applyDelta (const juce::MemoryBlock& base, const juce::MemoryBlock& compressedDelta)
{
    return combine (base, decompressDelta (compressedDelta), 1);
}

juce::MemoryBlock revertDelta (const juce::MemoryBlock& base, const juce::MemoryBlock& compressedDelta)
{
    return combine (base, decompressDelta (compressedDelta), -1);
}

juce::Array<juce::Range<int>> findChangedRanges (const juce::MemoryBlock& delta)
{
    juce::Array<juce::Range<int>> ranges;
    const auto* d = static_cast<const juce::uint8*> (delta.getData());
    const auto n = (int) delta.getSize();
    int start = -1;

    for (int i = 0; i < n; ++i)
    {
        // Ranges are half-open: bytes 0 5 7 0 3 give 1 to 3 here, while the run still open at the
        // end is added after the loop as 4 to 5.
        if (d[i] != 0 && start < 0)
            start = i;
        else if (d[i] == 0 && start >= 0)
        {
            ranges.add ({ start, i });
            start = -1;
        }
    }

    if (start >= 0)
        ranges.add ({ start, n });

    return ranges;
}

//==============================================================================
void SnapshotHistory::setMemory (void* newMemory, int newSize)
{
    const juce::ScopedLock sl (lock);

    memory = static_cast<char*> (newMemory);
    size = newSize;
    current = juce::MemoryBlock (memory, (size_t) juce::jmax (0, size));
    extra = extraStateProvider ? getCurrentExtraState() : juce::MemoryBlock();
    entries.clear();
    currentIndex = -1;
    changed();
}

void SnapshotHistory::takeSnapshot (bool marked)
{
    const juce::ScopedLock sl (lock);

    if (suspended)
        return;

    juce::MemoryBlock copy (memory, (size_t) juce::jmax (0, size));
    auto delta = makeDelta (current, copy);

    if (! delta.isEmpty())
    {
        // A new step drops whatever could be redone: with five entries and the index at 2, entries
        // 3 and 4 go.
        entries.removeRange (currentIndex + 1, entries.size());

        auto name = nameProvider ? nameProvider() : juce::String();
        auto newExtra = extraStateProvider ? extraStateProvider() : juce::MemoryBlock();

        current = std::move (copy);
        // The entry takes the extra state from before the step, so this must come before extra is
        // replaced below.
        entries.add ({ name, marked, std::move (delta), extra });
        currentIndex = entries.size() - 1;
        extra = std::move (newExtra);

        // The oldest entries can go because undo works back from the newest state. The index
        // shifts with them: at a limit of 100, the 101st entry moves from 100 to 99. A limit of
        // zero or less leaves no entries and the index at -1.
        while (entries.size() > juce::jmax (0, maxEntries) && ! entries.isEmpty())
        {
            entries.remove (0);
            --currentIndex;
        }

        if (debugListing)
            dump();
    }

    if (onChanged)
        onChanged();
}

void SnapshotHistory::undo()
{
    step (false);
}

void SnapshotHistory::redo()
{
    step (true);
}

void SnapshotHistory::step (bool forward)
{
    const juce::ScopedLock sl (lock);

    if (suspended || (forward ? ! canRedo() : ! canUndo()))
        return;

    // Both blocks are moved in below: JUCE 7's copy assignment hands an empty
    // block's null pointer to memcpy.
    auto entry = entries[forward ? currentIndex + 1 : currentIndex];
    const auto delta = decompressDelta (entry.delta);
    // Worked out from the kept copy, not the live memory, so edits made since the last snapshot
    // are overwritten.
    auto target = combine (current, delta, forward ? 1 : -1);

    const ChangeInfo info { entry.marked, findChangedRanges (delta), extra, entry.extra };
    // The index moves before onBeforeRestore, where canUndo and canRedo thus answer for the new
    // position while the memory still holds the old bytes.
    currentIndex += forward ? 1 : -1;

    if (onBeforeRestore)
        onBeforeRestore (info);

    current = std::move (target);

    if (size > 0)
    {
        std::memset (memory, 0, (size_t) size);
        std::memcpy (memory, current.getData(), juce::jmin ((size_t) size, current.getSize()));
    }

    extra = std::move (entry.extra);

    if (onAfterRestore)
        onAfterRestore (info);

    changed();
}

void SnapshotHistory::changed()
{
    if (onChanged)
        onChanged();

    if (debugListing)
        dump();
}

bool SnapshotHistory::canUndo() const
{
    const juce::ScopedLock sl (lock);
    // An index of -1 stands before the first entry, where nothing is left to undo but any entries
    // can be redone.
    return currentIndex >= 0;
}

bool SnapshotHistory::canRedo() const
{
    const juce::ScopedLock sl (lock);
    return currentIndex < entries.size() - 1;
}

void SnapshotHistory::setSuspended (bool shouldBeSuspended)
{
    const juce::ScopedLock sl (lock);
    suspended = shouldBeSuspended;
}

void SnapshotHistory::setMaxEntries (int newMaximum)
{
    const juce::ScopedLock sl (lock);
    // Entries over a lowered limit stay until the next recorded step trims them.
    maxEntries = newMaximum;
}

bool SnapshotHistory::contains (const void* address) const
{
    const auto* p = static_cast<const char*> (address);
    return memory != nullptr && p >= memory && p < memory + size;
}

juce::MemoryBlock SnapshotHistory::getCurrentExtraState() const
{
    const juce::ScopedLock sl (lock);
    return juce::isPositiveAndBelow (currentIndex, entries.size()) ? entries.getReference (currentIndex).extra
                                                                   : juce::MemoryBlock();
}

void SnapshotHistory::dump() const
{
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries.getReference (i);
        std::cerr << "UM " << (i == currentIndex ? "> " : "  ") << (e.marked ? " P " : "   ") << e.name.toStdString() << "\n";
    }

    std::cerr.flush();
}

} // namespace Quelm
