#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

namespace Quelm
{

/** The standard's own rule for UTF-8 (RFC 3629), without the program's file
    and JSON edges, so that the SVG drawing program can name bytes by it too.
    UntrustedText is the door the rest of the program uses. */
class Utf8Rule
{
public:
    /** The length of the one character that the bytes begin with when it is
        such UTF-8 and not a zero byte; 0 otherwise. */
    static size_t characterLength (const void* data, size_t numBytes) noexcept;

    /** True for bytes that are all such characters. Runs of ASCII, most of
        any reply, are passed over a word at a time. */
    static bool isValid (const void* data, size_t numBytes) noexcept;

    /** Bytes that may not be UTF-8 (a file's name) as text to name them by:
        each valid character as it is, every other byte as "\xNN". */
    static juce::String escapedBytes (std::string_view bytes);
};

} // namespace Quelm
