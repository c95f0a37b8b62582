/*
 * Turns the raw bytes of folder entries into text and leaves out, with a warning, those that are
 * not UTF-8. The listing over an open folder handle and the walk from a path both put each name
 * through the same check, so what they return holds checked text only. No state is kept between
 * calls.
 */
#include "support/EntryName.h"

#include "platform/LogText.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Quelm
{

std::optional<juce::String> EntryName::of (const juce::String& folderPath, std::string_view name)
{
    if (auto text = UntrustedText::fromUtf8 (name))
        return text;

    Logging::logMessage ("Left " + quotedForLog (shown (folderPath, name)) + " alone: its name is not UTF-8 text",
        LogLevel::warning);
    return std::nullopt;
}

std::vector<EntryName::Named> EntryName::listIn (const platform::FolderHandle& folder)
{
    std::vector<Named> named;

    // The text is made while the entry still holds its bytes; only then is the entry moved into
    // the result.
    for (auto& entry : folder.list())
        if (auto name = of (folder.getPath(), entry.name))
            named.push_back ({ std::move (entry), std::move (*name) });

    return named;
}

juce::Array<juce::File> EntryName::findBelow (const juce::File& folder, bool recursive, int whatToLookFor)
{
    juce::Array<juce::File> found;
    std::vector<std::string> names;

    // Read whole first, so that no folder stays open while the ones below are read.
    if (auto* listing = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        // Names made only of dots are skipped: "." and ".." would send the recursion round without
        // end, and "..." goes with them. This also means that no stored name is empty.
        while (const auto* entry = ::readdir (listing))
            if (std::string_view (entry->d_name).find_first_not_of ('.') != std::string_view::npos)
                names.emplace_back (entry->d_name);

        ::closedir (listing);
    }

    for (const auto& bytes : names)
    {
        const auto name = of (folder.getFullPathName(), bytes);

        if (! name.has_value())
            continue;

        const auto file = folder.getChildFile (*name);
        const auto path = file.getFullPathName();
        struct stat info
        {
        };

        // As JUCE tells them: a link to a folder is a folder, but is not entered.
        const bool isFolder = ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
        // info is used again here, which is fine since isFolder has already taken its answer. A
        // link whose target is gone fails stat(), so it counts as a file.
        const bool isLink = ::lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
        const bool isHidden = bytes.front() == '.';
        const bool skipHidden = (whatToLookFor & juce::File::ignoreHiddenFiles) != 0;

        if ((whatToLookFor & (isFolder ? juce::File::findDirectories : juce::File::findFiles)) != 0 && ! (skipHidden && isHidden))
            found.add (file);

        // Separate from the match above: with findFiles alone a folder is not added, yet the files
        // in it are. A hidden folder being skipped takes all it holds with it.
        if (recursive && isFolder && ! isLink && ! (skipHidden && isHidden))
            found.addArray (findBelow (file, true, whatToLookFor));
    }

    return found;
}

juce::String EntryName::shown (const juce::String& folderPath, std::string_view name)
{
    return folderPath + "/" + UntrustedText::escapedBytes (name);
}

} // namespace Quelm
