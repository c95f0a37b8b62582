#pragma once

#include "platform/LogText.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Quelm
{

//==============================================================================
// Base64 (RFC 4648 standard alphabet, "=" padding)

/** Encodes bytes as Base64 text, padded with "=" and without line breaks. */
std::string base64Encode (const std::string& bytes);

/** Decodes Base64 text as a whole. White space (such as the line breaks of
    wrapped text) is skipped and "=" padding is optional; any other character
    outside the alphabet, data after the padding, or a lone trailing character
    makes the text malformed and gives nothing. */
std::optional<std::string> tryBase64Decode (const std::string& text);

/** tryBase64Decode() for callers that treat malformed text like empty text. */
std::string base64Decode (const std::string& text);

//==============================================================================
// Sizes and short numbers

/** A size as text with the units " kB" to " YB", for example 1.5 kB or 2 MB.
    The value is scaled by base while it is at least base, then cut (not
    rounded) after `decimals` decimals; trimZeroDecimal drops a ".0" before
    the unit. Negative values get a "-". */
juce::String formatByteSize (std::int64_t value, std::int64_t base, int decimals, bool trimZeroDecimal);

/** The same with the units " k" and " m", for example 1.5 k or 1500 m. */
juce::String formatShortNumber (std::int64_t value, std::int64_t base, int decimals, bool trimZeroDecimal);

//==============================================================================
// Versions

/** Compares dotted version texts of up to four numbers ("3.1.11"); missing
    numbers count as 0, and an unreadable number and all after it as 0.
    Greater than 0 when b is newer, 0 when equal, less than 0 when a is newer. */
int compareVersions (const std::string& a, const std::string& b);

/** Packs up to four version numbers into one value, one byte each (each
    number modulo 256), the first in the top byte. */
std::uint32_t versionToInt (const std::string& version);

//==============================================================================
// Substrings of byte strings. Each returns the whole text when the pattern is
// empty or does not occur; ignoreCase folds ASCII letters only.

std::string upToFirstOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase);
std::string upToLastOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase);
std::string fromFirstOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase);
std::string fromLastOccurrenceOf (const std::string& text, const std::string& pattern, bool includePattern, bool ignoreCase);

} // namespace Quelm
