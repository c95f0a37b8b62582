#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{

/** JSON Pointer (RFC 6901) access to a juce::var document.

    A pointer is "/" followed by tokens separated by "/"; in a token "~1"
    stands for "/" and "~0" for "~". In an array a token is an index ("0" or
    a number without leading zeros), and "-" is the index just past the end.
*/
namespace JsonPointer
{
    /** The value the pointer names, or nothing when it names nothing (a
        missing member, an index out of range, an empty pointer). A member that
        holds null yields a void var. A pointer without the leading "/" is no
        pointer at all and yields a void var too. */
    std::optional<juce::var> get (const juce::var& root, const juce::String& pointer);

    /** Stores the value at the pointer. Missing or null members on the way
        become empty objects; in an array an index below the size replaces, one
        equal to the size (or "-") appends. Fails, changing nothing, when a
        value on the way is neither object nor array, an index is invalid or
        too large, or the pointer is empty or lacks its leading "/". */
    bool set (juce::var& root, const juce::String& pointer, const juce::var& value);

    /** The unescaped reference tokens of a pointer ("" gives none). */
    juce::StringArray splitTokens (const juce::String& pointer);
} // namespace JsonPointer

} // namespace platform
