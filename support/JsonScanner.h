#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>

namespace Quelm
{

/** Reads one top-level member of JSON text without JUCE's object model.

    JUCE's parser keeps an object's members in a list that it searches on
    every insertion, so an object of many thousand members (a file list's
    addresses) takes seconds to read. Scanning the text costs one pass. */
class JsonScanner
{
public:
    /** Splits the text into the top-level member of that name and the rest.

        On success `remainder` is the text without the member (and the comma
        that joined it to a neighbour), `member` is the member's value as it
        stood, and true is returned. When the text is not an object with such
        a member, or is not well formed, `remainder` is the text as it was,
        `member` is empty and false is returned. */
    static bool extractTopLevelMember (const juce::String& json, std::string_view name,
        juce::String& remainder, std::string& member);

    /** The text without the top-level member of that name (see above). */
    static juce::String removeTopLevelMember (const juce::String& json, std::string_view name);

    /** Calls back with each member of an object whose values are all strings,
        with escapes decoded (UTF-8). False (after the members read so far)
        when the text is not such an object. */
    static bool forEachStringMember (std::string_view objectText,
        const std::function<void (const std::string& key, const std::string& value)>& callback);

    /** A JSON string literal (from its opening quote) decoded to UTF-8;
        `end` is set just past the closing quote. False when malformed. */
    static bool readString (std::string_view text, size_t start, std::string& decoded, size_t& end);
};

} // namespace Quelm
