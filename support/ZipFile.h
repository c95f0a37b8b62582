#pragma once

#include <juce_core/juce_core.h>

namespace Quelm
{

/** JUCE's zip reader with entry copies that report through a Result, and an
    extraction that keeps a hostile archive inside its target folder.

    Extraction refuses, before it writes anything, an archive with an entry
    whose path is absolute, climbs out with "..", or is a link; an entry
    whose bytes fall short of the size the archive states fails it too.
*/
class ZipFile : public juce::ZipFile
{
public:
    using juce::ZipFile::ZipFile;

    juce::Result extractEntry (int index, juce::OutputStream& out);

    /** Finds the entry ignoring case. */
    juce::Result extractEntry (const juce::String& name, juce::OutputStream& out);

    juce::Result uncompressTo (const juce::File& targetDirectory, bool shouldOverwriteFiles = true);
    juce::Result uncompressEntry (int index, const juce::File& targetDirectory, bool shouldOverwriteFiles = true);

    /** Why the entry may not be extracted into a folder; Result::ok() when it may. */
    juce::Result checkEntryStaysInside (int index);
};

} // namespace Quelm
