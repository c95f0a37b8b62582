#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Reads and writes XML property lists (the "Info.plist" of a bundle, the
    installer's choices file).

    Values map onto juce::var: <dict> is a DynamicObject whose properties keep
    the file's order, <array> an Array, <string> and <date> a String,
    <integer> an int64, <real> a double, <true/> and <false/> a bool, <data>
    a MemoryBlock. Writing takes the same shapes; void values are left out.
*/
class PropertyList
{
public:
    /** The root value of the document, or a void var when the text is not a
        property list. */
    static juce::var parse (const juce::String& xmlText);

    /** The root value of the file, or a void var when it is missing or not a
        property list. */
    static juce::var readFile (const juce::File& file);

    /** The document text of a value, every line ending in newLine. */
    static juce::String toXml (const juce::var& root, const juce::String& newLine = "\n");

    /** Writes the document through a temporary file that replaces the target,
        so a reader never sees half a file. */
    static bool writeFile (const juce::File& file, const juce::var& root,
        const juce::String& newLine = "\n");

private:
    PropertyList() = delete;
};

} // namespace platform
