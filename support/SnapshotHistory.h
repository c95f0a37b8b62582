#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Quelm
{

/** The byte-wise difference newer − older (modulo 256) over the shorter
    length, zlib-compressed; an empty block when no byte differs. */
juce::MemoryBlock makeDelta (const juce::MemoryBlock& older, const juce::MemoryBlock& newer);
juce::MemoryBlock compressDelta (const juce::MemoryBlock& delta);
juce::MemoryBlock decompressDelta (const juce::MemoryBlock& compressed);

/** base + delta and base − delta, byte by byte over the shorter length. */
juce::MemoryBlock applyDelta (const juce::MemoryBlock& base, const juce::MemoryBlock& compressedDelta);
juce::MemoryBlock revertDelta (const juce::MemoryBlock& base, const juce::MemoryBlock& compressedDelta);

/** The runs of non-zero bytes of an uncompressed delta, in order. */
juce::Array<juce::Range<int>> findChangedRanges (const juce::MemoryBlock& delta);

/** Undo and redo for a block of memory that its owner keeps elsewhere.

    Each step stores only the compressed difference to the step before, with
    a name, a marker and the owner's extra state. Undo and redo write the
    memory back and tell the owner which byte ranges changed. Every call but
    contains() holds one recursive lock, notifications included.
*/
class SnapshotHistory
{
public:
    struct Entry
    {
        juce::String name;
        bool marked = false;
        juce::MemoryBlock delta;
        juce::MemoryBlock extra; // the extra state before this step
    };

    struct ChangeInfo
    {
        bool marked = false;
        juce::Array<juce::Range<int>> ranges;
        juce::MemoryBlock extraBefore, extraAfter;
    };

    std::function<void()> onChanged;
    std::function<void (const ChangeInfo&)> onBeforeRestore, onAfterRestore;
    std::function<juce::String()> nameProvider;
    std::function<juce::MemoryBlock()> extraStateProvider;

    /** Starts a new history for the memory, which must stay alive and in
        place while the history uses it. */
    void setMemory (void* memory, int size);

    /** Records a step when the memory changed since the last one. */
    void takeSnapshot (bool marked);

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;

    void setSuspended (bool shouldBeSuspended);
    void setMaxEntries (int newMaximum);

    bool contains (const void* address) const;
    juce::MemoryBlock getCurrentExtraState() const;

    /** One line per entry on stderr: "UM ", "> " for the current one, " P "
        when marked, the name. */
    void dump() const;

    bool debugListing = false;

private:
    void step (bool forward);
    void changed();

    juce::CriticalSection lock;
    char* memory = nullptr;
    int size = 0;
    juce::MemoryBlock current, extra;
    juce::Array<Entry> entries;
    int currentIndex = -1;
    int maxEntries = 100;
    bool suspended = false;
};

} // namespace Quelm
