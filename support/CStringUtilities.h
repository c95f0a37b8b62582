#pragma once

#include <cstddef>
#include <cstdint>

/*  String, path and number helpers on null-terminated character buffers that
    the caller owns. Functions that change text do so in place and return the
    buffer they were given; a null buffer is left alone.
*/
namespace Quelm
{

/** Splits text at the separator into a null-terminated array of new strings,
    dropping empty pieces; text without the separator gives one copy of it.
    Null for null text or when memory runs out. Release with freeStringArray(). */
char** splitString (char separator, const char* text);

/** A malloc'ed copy, or null for null text or when memory runs out. */
char* duplicateString (const char* text);

/** Frees an array made by splitString(); null does nothing. */
void freeStringArray (char** array);

/** djb2 over the lower-cased bytes (5381, then hash * 33 + byte). */
std::uint32_t hashStringNoCase (const char* text);

/** strcpy that copies only when both pointers are set. */
char* copyString (char* destination, const char* source);

/** Clears size bytes of destination, then copies at most size - 1 bytes, so
    the copy is always terminated. */
char* copyStringBounded (char* destination, const char* source, std::size_t size);

/** The length of text, but at most limit; 0 for null text. */
std::size_t stringLengthBounded (const char* text, std::size_t limit);

/** Turns every backslash into "/". */
char* toForwardSlashes (char* text);

/** Turns every character of the set into "_". */
char* replaceCharsWithUnderscore (char* text, const char* characters);

/** Turns every `from` into `to`. */
char* replaceChar (char* text, char from, char to);

/** ASCII case mapping. */
char* toUpperCase (char* text);
char* toLowerCase (char* text);

/** Copies the file name of path (after the last backslash, or else after the
    last "/") without its last extension into destination, which holds
    destinationSize bytes; the copy is cut to fit. Null arguments copy nothing. */
char* getBaseName (char* destination, std::size_t destinationSize, const char* path);

/** The count-th occurrence (from 1) of c in text; null when there are fewer,
    for a count below 1 and for null text. */
const char* findNthChar (const char* text, char c, int count);

/** Copies text up to the delimiter or its end into destination (at most
    destinationSize - 1 bytes, always terminated), writing `to` for each
    `from`. Returns the position after the delimiter, or the end when there
    was none; null arguments return text unchanged. */
const char* readField (char* destination, std::size_t destinationSize, const char* text,
    char delimiter, char from, char to);

/** The first (or last) place in text where pattern occurs, ignoring ASCII
    case; null when it does not occur or either is null. */
const char* containsNoCase (const char* text, const char* pattern);
const char* containsNoCaseLast (const char* text, const char* pattern);

/** The leading decimal digits as a number, wrapping on overflow; 0 for null
    text and when the first byte is 0x80 or more. */
std::uint32_t parseUInt (const char* text);
std::int64_t parseUInt64 (const char* text);

/** The hexadecimal digits of text as a number; every other character is
    skipped, so "0x1F" gives 31. */
std::uint32_t parseHex (const char* text);

} // namespace Quelm
