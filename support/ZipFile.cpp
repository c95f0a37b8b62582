/*
 * Extends juce::ZipFile with extraction that compares the bytes delivered with the size the
 * archive states, and that refuses entries whose path or type could lead out of the target folder.
 * uncompressTo() checks every entry before writing the first, then unpacks them one at a time
 * through uncompressEntry(), which checks again and measures the file. Failures come back as
 * juce::Result, and the first one ends the run.
 */
#include "support/ZipFile.h"

namespace Quelm
{

juce::Result ZipFile::extractEntry (int index, juce::OutputStream& out)
{
    std::unique_ptr<juce::InputStream> in (createStreamForEntry (index));

    if (in == nullptr)
        return juce::Result::fail ("Failed to open the zip file for reading");

    // An index without an entry gives no stream, so getEntry() is not null from here on.
    const auto expected = getEntry (index)->uncompressedSize;

    // -1 copies until the stream ends. On a mismatch, the bytes copied so far stay in the output.
    if (out.writeFromInputStream (*in, -1) != expected)
        return juce::Result::fail ("The zip entry " + getEntry (index)->filename + " is shorter than the archive states");

    return juce::Result::ok();
}

juce::Result ZipFile::extractEntry (const juce::String& name, juce::OutputStream& out)
{
    const auto index = getIndexOfFileName (name, true);

    if (index < 0)
        return juce::Result::fail ("Failed to find file in the zip file");

    return extractEntry (index, out);
}

juce::Result ZipFile::checkEntryStaysInside (int index)
{
    const auto* entry = getEntry (index);

    if (entry == nullptr)
        return juce::Result::fail ("No such zip entry");

    // Backslashes count as separators too, so "..\x" is seen as "../x" and refused below.
    const auto path = entry->filename.replaceCharacter ('\\', '/');

    if (entry->isSymbolicLink)
        return juce::Result::fail ("Refused the zip entry " + path.quoted() + ": it is a link");

    juce::StringArray parts;
    parts.addTokens (path, "/", {});

    // Refuses absolute paths, drive prefixes such as "C:" and any part that is exactly "..". That
    // includes "a/../b", which would end up inside, while "a..b" passes.
    if (path.startsWithChar ('/') || (path.length() > 1 && path[1] == ':') || parts.contains (".."))
        return juce::Result::fail ("Refused the zip entry " + path.quoted() + ": it leads outside the target folder");

    return juce::Result::ok();
}

juce::Result ZipFile::uncompressTo (const juce::File& targetDirectory, bool shouldOverwriteFiles)
{
    // Look at every entry first, so that a hostile archive writes nothing.
    for (int i = 0; i < getNumEntries(); ++i)
        if (auto check = checkEntryStaysInside (i); check.failed())
            return check;

    // A failure here stops the run, but entries unpacked before it stay on disk.
    for (int i = 0; i < getNumEntries(); ++i)
        if (auto result = uncompressEntry (i, targetDirectory, shouldOverwriteFiles); result.failed())
            return result;

    return juce::Result::ok();
}

juce::Result ZipFile::uncompressEntry (int index, const juce::File& targetDirectory, bool shouldOverwriteFiles)
{
    if (auto check = checkEntryStaysInside (index); check.failed())
        return check;

    const auto* entry = getEntry (index);
    const auto target = targetDirectory.getChildFile (entry->filename.replaceCharacter ('\\', '/'));
    // Must be determined before unpacking, because afterwards the target exists either way.
    // Without it, an existing file that was kept would be measured against the entry and deleted.
    const bool written = shouldOverwriteFiles || ! target.exists();

    auto result = juce::ZipFile::uncompressEntry (index, targetDirectory,
        shouldOverwriteFiles ? OverwriteFiles::yes : OverwriteFiles::no, FollowSymlinks::no);

    if (result.failed())
        return result;

    // JUCE copies what the stream gives; an archive cut short gives less.
    if (written && target.existsAsFile() && target.getSize() != entry->uncompressedSize)
    {
        // If the entry states 1000 bytes and 600 arrived, the partial file is removed so that it
        // cannot pass for a complete one.
        target.deleteFile();
        return juce::Result::fail ("The zip entry " + entry->filename.quoted() + " is shorter than the archive states");
    }

    return juce::Result::ok();
}

} // namespace Quelm
