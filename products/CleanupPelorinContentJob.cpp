#include "products/CleanupPelorinContentJob.h"

#include "platform/FolderHandle.h"
#include "platform/RegularFile.h"
#include "products/PelorinFactoryPresets.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const factoryFolderName = "Factory Presets";

// Old category codes at the start of preset names, and what they are now.
const std::map<juce::String, juce::String> codeReplacements {
    { "FL", "WW" }, { "DS", "DL" }, { "BS", "BA" }, { "BT", "AR" }, { "CB", "BL" },
    { "DK", "DR" }, { "KB", "SY" }, { "VC", "VO" }, { "WB", "BA" }
};

// Volume suffixes of old expansion folders, matched ignoring case.
const std::vector<std::pair<juce::String, juce::String>> volumeReplacements {
    { " Vol.1", "" }, { "Vol.2", "2" }, { "Vol.3", "3" }
};

// Skins that the current version replaced; their archives go.
const char* const retiredSkins[] = {
    "Brushed Steel [real]", "Carbon [real]", "Night Studio [real]", "Oak Panel [real]",
    "Slate [real]", "Vintage Cream [real]", "Walnut [real]"
};

// Folders the job makes in the library.
constexpr mode_t cleanupFolderMode = 0755;

juce::File contentFolderOf (const juce::String& presetFolder)
{
    return juce::File (presetFolder).getParentDirectory();
}

/** The folder, reached a name at a time as the link rule allows; a refusal
    of a folder that is there is logged, a missing one is not. */
platform::FolderHandle openLibraryFolder (const juce::File& folder)
{
    juce::String why;
    auto opened = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid(), &why);

    if (! opened.isValid() && ::access (folder.getFullPathName().toRawUTF8(), F_OK) == 0)
        Quelm::Logging::logMessage ("Left " + Quelm::quotedForLog (folder.getFullPathName()) + " alone: " + why,
            Quelm::LogLevel::warning);

    return opened;
}

/** Deletes the user's own entry (an empty folder only), never through a
    link; another user's entry stays, and the log says so. */
void deleteEntry (const juce::File& entry)
{
    const auto folder = openLibraryFolder (entry.getParentDirectory());
    const auto name = entry.getFileName();
    const auto info = folder.isValid() ? folder.statOf (name) : std::nullopt;

    if (! info.has_value())
        return;

    if (S_ISDIR (info->st_mode))
        if (const auto inner = folder.openFolder (name); ! inner.isValid() || ! inner.list().empty())
            return;

    if (juce::String why; ! folder.remove (name, &why))
        Quelm::Logging::logMessage ("Kept " + Quelm::quotedForLog (entry.getFullPathName()) + ": " + why,
            Quelm::LogLevel::warning);
}

/** Makes the folder and those missing above it, as the link rule allows. */
bool makeLibraryFolder (const juce::File& folder)
{
    juce::String why;

    if (platform::FolderHandle::create (folder.getFullPathName(), cleanupFolderMode, ::geteuid(), &why).isValid())
        return true;

    Quelm::Logging::logMessage ("Not made " + Quelm::quotedForLog (folder.getFullPathName()) + ": " + why,
        Quelm::LogLevel::warning);
    return false;
}

/** Deletes the skin's archive from the open skins folder. */
void deleteSkinArchiveIn (const platform::FolderHandle& skins, const juce::String& skinName)
{
    const auto name = juce::File (skins.getPath()).getChildFile (skinName).withFileExtension (".zip").getFileName();
    const auto info = skins.statOf (name);

    if (! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode)))
        return;

    if (juce::String why; ! skins.remove (name, &why))
        Quelm::Logging::logMessage ("Kept the retired skin " + Quelm::quotedForLog (skins.getPath() + "/" + name) + ": " + why,
            Quelm::LogLevel::warning);
}

/** The direct subfolders of P, as the name and volume steps walk them. */
juce::Array<juce::File> presetSubfolders (const juce::String& presetFolder)
{
    juce::Array<juce::File> folders;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (presetFolder), false, "*",
             juce::File::findDirectories | juce::File::ignoreHiddenFiles))
        folders.add (entry.getFile());

    return folders;
}

/** A rename that would have replaced another of the user's files. */
void logClash (const juce::File& source, const juce::File& target)
{
    Quelm::Logging::logMessage ("Kept both " + Quelm::quotedForLog (source.getFullPathName()) + " and "
                                    + Quelm::quotedForLog (target.getFullPathName()) + ": renaming the one would replace the other",
        Quelm::LogLevel::warning);
}

/** Renames the entry unless another one has the new name; then both stay. */
void renameUnlessTaken (const juce::File& source, const juce::File& target)
{
    if (Quelm::FileTree::moveWithoutReplacing (source, target) == Quelm::FileTree::MoveResult::taken)
        logClash (source, target);
}

/** Moves source to target unless target exists; when it does, source goes
        only if it holds the same bytes, and otherwise both stay. */
void moveFileUnlessTaken (const juce::File& source, const juce::File& target)
{
    if (! source.existsAsFile() || ! makeLibraryFolder (target.getParentDirectory()))
        return;

    if (Quelm::FileTree::moveWithoutReplacing (source, target) != Quelm::FileTree::MoveResult::taken)
        return;

    // A link from the one to the other is no second copy.
    if (target.existsAsFile() && isSameFileContent (source, target)
        && Quelm::FileTree::placementOf (source, target) != Quelm::FileTree::Placement::same)
        deleteEntry (source);
    else
        logClash (source, target);
}

//==============================================================================
void moveCategoriesIntoFactoryFolder (const juce::String& presetFolder)
{
    // Made beside existing content only: a library on a drive that is not
    // connected must not be started afresh on the start-up disk.
    if (contentFolderOf (presetFolder).isDirectory())
        makeLibraryFolder (juce::File (presetFolder + factoryFolderName));

    juce::StringArray absent, present;

    for (const auto& entry : factoryPresetMoveTable)
    {
        const auto category = entry.upToFirstOccurrenceOf ("/", false, false);

        if (absent.contains (category))
            continue;

        if (! juce::File (presetFolder + category).isDirectory())
        {
            absent.add (category);
            continue;
        }

        present.addIfNotAlreadyThere (category);

        auto sourceName = entry;
        auto targetName = entry;

        if (entry.endsWithChar ('*'))
        {
            sourceName = entry.dropLastCharacters (1);
            targetName = sourceName + " SL";
        }

        targetName = juce::String (factoryFolderName) + "/" + targetName.fromFirstOccurrenceOf ("/", false, false);
        moveFileUnlessTaken (juce::File (presetFolder + sourceName + ".fxp"), juce::File (presetFolder + targetName + ".fxp"));
    }

    for (const auto& category : present)
        deleteEntry (juce::File (presetFolder + category)); // only when empty
}

void removeVolumeSuffixes (const juce::String& presetFolder)
{
    for (const auto& folder : presetSubfolders (presetFolder))
    {
        // The folder's own name only: a volume mark in a parent's name
        // (a drive called "Vol.2", say) is no business of this step.
        auto name = folder.getFileName();

        for (const auto& [from, to] : volumeReplacements)
            name = name.replace (from, to, true);

        if (name != folder.getFileName())
            renameUnlessTaken (folder, folder.getSiblingFile (name));
    }
}

/** A preset's file name in the current form: a category code in capitals
        first, expansion presets as "XX [Expansion] Name", no old codes and no
        tempo in parentheses. */
juce::String currentPresetName (const juce::String& fileName)
{
    auto name = fileName.substring (0, 2).toUpperCase() + fileName.substring (2);

    if (name.startsWith ("XP"))
    {
        const auto tokens = juce::StringArray::fromTokens (name.substring (3), " ", {});

        if (tokens.size() >= 2)
        {
            juce::StringArray rest (tokens);
            rest.removeRange (0, 2);
            name = tokens[1].toUpperCase() + " [" + tokens[0] + "] " + rest.joinIntoString (" ");
        }
    }

    if (name.startsWith ("SYN "))
        name = "SY" + name.substring (3);

    if (name.startsWith ("DRM "))
        name = "DR" + name.substring (3);

    if (const auto found = codeReplacements.find (name.substring (0, 2).toUpperCase()); found != codeReplacements.end())
        name = found->second + name.substring (2);

    if (name.matchesWildcard ("*(*BPM)*", false))
        name = (name.upToLastOccurrenceOf ("(", false, false) + name.fromLastOccurrenceOf ("(", false, false))
                   .upToLastOccurrenceOf (")", false, false)
               + name.fromLastOccurrenceOf (")", false, false);

    return name;
}

void renamePresetFiles (const juce::String& presetFolder)
{
    for (const auto& folder : presetSubfolders (presetFolder))
    {
        juce::Array<juce::File> presets;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.fxp",
                 juce::File::findFiles | juce::File::ignoreHiddenFiles))
            presets.add (entry.getFile());

        for (const auto& preset : presets)
        {
            const juce::File target (presetFolder + folder.getFileName() + "/" + currentPresetName (preset.getFileName()));

            if (target != preset)
                renameUnlessTaken (preset, target);
        }
    }
}

void deleteRetiredSkins (const juce::String& presetFolder)
{
    const auto skins = openLibraryFolder (contentFolderOf (presetFolder).getChildFile ("Skins"));

    if (! skins.isValid())
        return;

    for (auto* skin : retiredSkins)
        deleteSkinArchiveIn (skins, skin);
}

/** A plain file with something in it; in a folder open to others, not
    one that a link planted there leads to. */
bool hasBytes (const juce::File& file)
{
    const auto opened = platform::RegularFile::open (file.getFullPathName());
    struct stat info
    {
    };

    return opened.isValid() && ::fstat (opened.get(), &info) == 0 && info.st_size > 0;
}

void deleteDuplicatePreviews (const juce::String& presetFolder)
{
    const auto content = contentFolderOf (presetFolder);

    // A preview that another user's link stands in for keeps nothing of the user's.
    const auto nks = openLibraryFolder (content.getChildFile ("NKS"));

    if (! nks.isValid())
        return;

    for (const auto& folder : juce::File (presetFolder).findChildFiles (juce::File::findDirectories, false))
    {
        const auto previews = content.getChildFile ("NKS").getChildFile (folder.getFileName()).getChildFile (".previews");

        if (! nks.openFolder (folder.getFileName() + "/.previews").isValid())
            continue;

        for (const auto& preview : folder.findChildFiles (juce::File::findFiles, false, "*.ogg"))
        {
            const auto kept = previews.getChildFile (preview.getFileNameWithoutExtension() + ".nksf.ogg");

            if (hasBytes (kept))
                deleteEntry (preview);
        }
    }
}

} // namespace

//==============================================================================
ProductManager::CleanupPelorinContentJob::CleanupPelorinContentJob (ProductManager& manager, const juce::String& folder)
    : CheckingPoolJob ("CleanupPelorinContentJob", manager),
      presetFolder (folder)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::CleanupPelorinContentJob::runJob()
{
    // Presets that another user's link stands in for are not the user's to tidy.
    const bool presetsReachable = openLibraryFolder (juce::File (presetFolder)).isValid()
                                  || ::access (presetFolder.toRawUTF8(), F_OK) != 0;

    if (presetsReachable)
    {
        moveCategoriesIntoFactoryFolder (presetFolder);
        removeVolumeSuffixes (presetFolder);
        renamePresetFiles (presetFolder);
    }

    deleteRetiredSkins (presetFolder);

    if (presetsReachable)
        deleteDuplicatePreviews (presetFolder);

    return jobHasFinished;
}

//==============================================================================
void deleteSkinArchive (const juce::File& skinsFolder, const juce::String& skinName)
{
    if (const auto skins = openLibraryFolder (skinsFolder); skins.isValid())
        deleteSkinArchiveIn (skins, skinName);
}

void restorePelorinPresetCategories (const juce::String& presetFolder)
{
    const auto content = contentFolderOf (presetFolder);
    const juce::File factoryFolder (presetFolder + factoryFolderName);

    for (const auto& entry : factoryPresetTable)
    {
        const auto category = entry.upToFirstOccurrenceOf ("/", false, false);
        const auto name = entry.fromFirstOccurrenceOf ("/", false, false);

        moveFileUnlessTaken (factoryFolder.getChildFile (name + ".fxp"), juce::File (presetFolder + entry + ".fxp"));
        moveFileUnlessTaken (content.getChildFile ("NKS/Factory Presets/.previews").getChildFile (name + ".nksf.ogg"),
            content.getChildFile ("NKS/" + category + "/.previews").getChildFile (name + ".nksf.ogg"));
    }

    deleteEntry (factoryFolder); // only when empty

    removeVolumeSuffixes (presetFolder);
    renamePresetFiles (presetFolder);
    deleteRetiredSkins (presetFolder);
}

bool isSameFileContent (const juce::File& a, const juce::File& b)
{
    // Plain files only, opened without waiting: a pipe that someone planted
    // in a library folder open to all would otherwise hold the job for good.
    const auto first = platform::RegularFile::open (a.getFullPathName());
    const auto second = platform::RegularFile::open (b.getFullPathName());

    return first.isValid() && second.isValid() && platform::RegularFile::haveSameContent (first.get(), second.get());
}
