#include "products/ContentMigration.h"

#include "platform/FileReplacement.h"
#include "products/ProductManager.h"
#include "support/Logging.h"
#include "support/UntrustedText.h"

#include <utility>
#include <vector>

namespace
{
using MovedFiles = std::vector<std::pair<juce::File, juce::File>>;

/** A file named by the manager's expansion, or none when it refused the name. */
juce::File expandedFile (const ProductManager& manager, const juce::String& path)
{
    const auto expanded = manager.expandPath (path);
    return juce::File::isAbsolutePath (expanded) ? juce::File (expanded) : juce::File();
}

/** An existing target wins: the source is only deleted. */
void moveOrDrop (const juce::File& source, const juce::File& target, MovedFiles& moved)
{
    if (target.existsAsFile())
    {
        source.deleteFile();
        return;
    }

    target.getParentDirectory().createDirectory();

    if (source.moveFileTo (target))
        moved.emplace_back (source, target);
}

/** How the user lists name a preset: its path below "Presets/", without
        the extension, followed by the closing quote of the list's field. */
juce::String presetKey (const juce::File& file)
{
    auto key = file.getFullPathName();
    const auto presets = key.lastIndexOfIgnoreCase ("/Presets/");

    if (presets >= 0)
        key = key.substring (presets + 9);

    const auto extension = key.indexOfIgnoreCase (".fxp");

    if (extension >= 0)
        key = key.substring (0, extension);

    return key + "\"";
}

void updateUserLists (const juce::File& userFolder, const MovedFiles& moved)
{
    for (auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto file = userFolder.getChildFile (name);

        if (! file.existsAsFile())
            continue;

        // A list that is not UTF-8 is left as it is rather than rewritten from
        // text that reads past its own end.
        const auto text = Quelm::UntrustedText::readFile (file);

        if (! text.has_value())
        {
            Quelm::Logging::logMessage ("Left " + file.getFullPathName() + " unchanged: it is not UTF-8 text", Quelm::LogLevel::error);
            continue;
        }

        juce::StringArray lines;
        lines.addLines (*text);
        bool changed = false;

        for (auto& [from, to] : moved)
        {
            if (! from.hasFileExtension ("fxp"))
                continue;

            const auto oldKey = presetKey (from);
            const auto newKey = presetKey (to);

            for (auto& line : lines)
            {
                if (line.contains (oldKey))
                {
                    line = line.replace (oldKey, newKey);
                    changed = true;
                }
            }
        }

        if (changed)
            platform::overwriteFileWithText (file, lines.joinIntoString ("\n"));
    }
}
} // namespace

void applyRenameEntry (const juce::String& oldPath, const juce::String& newPath, const ProductManager& manager)
{
    const auto oldTarget = expandedFile (manager, oldPath);
    const auto newTarget = expandedFile (manager, newPath);

    // Both ends must lie inside their folders; half a rename could only move
    // the user's files somewhere we did not mean.
    if (oldTarget == juce::File() || newTarget == juce::File())
        return;

    MovedFiles moved;

    if (oldPath.endsWithChar ('/'))
    {
        if (oldTarget.isDirectory())
        {
            // Listed first: the loop moves files out of the folder it walks.
            juce::Array<juce::File> files;

            for (const auto& entry : juce::RangedDirectoryIterator (oldTarget, true, "*", juce::File::findFiles,
                     juce::File::FollowSymlinks::no))
                files.add (entry.getFile());

            const auto newFolderPath = newPath.endsWithChar ('/') ? newPath : newPath + "/";

            for (auto& file : files)
            {
                if (! file.existsAsFile())
                    continue;

                // Each target goes through the expansion too, so a name
                // found in the folder is checked like one the server gave.
                const auto target = expandedFile (manager, newFolderPath + file.getRelativePathFrom (oldTarget));

                if (target != juce::File())
                    moveOrDrop (file, target, moved);
            }

            oldTarget.getChildFile (".DS_Store").deleteFile();
            oldTarget.getChildFile ("Thumbs.db").deleteFile();
            oldTarget.deleteFile(); // only when empty
        }
    }
    else if (oldTarget.existsAsFile())
    {
        moveOrDrop (oldTarget, newTarget, moved);
    }

    if (moved.empty())
        return;

    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    const auto userFolder = manager.getUserFolderSetting (family);

    if (userFolder != juce::File())
        updateUserLists (userFolder, moved);
}
