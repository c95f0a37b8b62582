#include "products/CleanupPelorinContentJob.h"

#include "platform/FolderHandle.h"
#include "platform/RaceSteps.h"
#include "platform/RegularFile.h"
#include "platform/TrustRule.h"
#include "products/PelorinFactoryPresets.h"
#include "support/EntryName.h"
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

juce::String pathIn (const platform::FolderHandle& folder, const juce::String& name)
{
    return folder.getPath() + "/" + name;
}

void logKept (const juce::String& path, const juce::String& why)
{
    Quelm::Logging::logMessage ("Left " + Quelm::quotedForLog (path) + " alone: " + why, Quelm::LogLevel::warning);
}

bool isUsers (const struct stat& info)
{
    return platform::TrustRule::isOwnedBy (info, ::geteuid());
}

/** The folder that opened, when it is the user's own: nothing in another
    user's folder is tidied, and nothing goes into one. */
platform::FolderHandle ownFolderOf (platform::FolderHandle opened, juce::String& why)
{
    if (opened.isValid() && ! isUsers (opened.status()))
    {
        why = "it belongs to another user";
        return {};
    }

    return opened;
}

/** The user's own folder, reached a name at a time as the link rule allows;
    a refusal of a folder that is there is logged, a missing one is not. */
platform::FolderHandle openOwnFolder (const juce::String& path)
{
    juce::String why;
    auto opened = ownFolderOf (platform::FolderHandle::open (path, ::geteuid(), &why), why);

    if (! opened.isValid() && ::access (path.toRawUTF8(), F_OK) == 0)
        logKept (path, why);

    return opened;
}

/** The user's own folder at a name of an open folder, on the same terms. */
platform::FolderHandle openOwnFolderIn (const platform::FolderHandle& folder, const juce::String& name)
{
    juce::String why;
    auto opened = ownFolderOf (folder.openFolder (name, &why), why);

    if (! opened.isValid() && folder.statOf (name).has_value())
        logKept (pathIn (folder, name), why);

    return opened;
}

/** The same, made with its missing folders when it is not there. */
platform::FolderHandle makeOwnFolderIn (const platform::FolderHandle& folder, const juce::String& relativePath)
{
    juce::String why;
    auto made = ownFolderOf (folder.createFolder (relativePath, cleanupFolderMode, &why), why);

    if (! made.isValid())
        Quelm::Logging::logMessage ("Not made " + Quelm::quotedForLog (pathIn (folder, relativePath)) + ": " + why,
            Quelm::LogLevel::warning);

    return made;
}

/** Makes the folder and those missing above it, as the link rule allows. */
void makeLibraryFolder (const juce::String& path)
{
    if (juce::String why; ! platform::FolderHandle::create (path, cleanupFolderMode, ::geteuid(), &why).isValid())
        Quelm::Logging::logMessage ("Not made " + Quelm::quotedForLog (path) + ": " + why, Quelm::LogLevel::warning);
}

/** The user's own entry at a name, or nothing; another user's is logged. */
std::optional<struct stat> ownEntry (const platform::FolderHandle& folder, const juce::String& name)
{
    const auto info = folder.statOf (name);

    if (info.has_value() && ! isUsers (*info))
    {
        logKept (pathIn (folder, name), "it belongs to another user");
        return {};
    }

    return info;
}

/** Removes the user's own entry from the open folder; what stays is logged. */
void removeFrom (const platform::FolderHandle& folder, const juce::String& name)
{
    if (juce::String why; ! folder.remove (name, &why))
        Quelm::Logging::logMessage ("Kept " + Quelm::quotedForLog (pathIn (folder, name)) + ": " + why, Quelm::LogLevel::warning);
}

/** Removes the user's own folder at the name when it holds nothing. */
void removeIfEmpty (const platform::FolderHandle& parent, const juce::String& name)
{
    const auto info = parent.statOf (name);

    if (! info.has_value() || ! S_ISDIR (info->st_mode))
        return;

    if (const auto inner = parent.openFolder (name); inner.isValid() && inner.list().empty())
        removeFrom (parent, name);
}

/** Deletes the skin's archive from the open skins folder. */
void deleteSkinArchiveIn (const platform::FolderHandle& skins, const juce::String& skinName)
{
    const auto name = skinName + ".zip";
    const auto info = skins.statOf (name);

    if (! info.has_value() || ! (S_ISREG (info->st_mode) || S_ISLNK (info->st_mode)))
        return;

    if (juce::String why; ! skins.remove (name, &why))
        Quelm::Logging::logMessage ("Kept the retired skin " + Quelm::quotedForLog (pathIn (skins, name)) + ": " + why,
            Quelm::LogLevel::warning);
}

/** The names of the user's own subfolders of P, as the name and volume steps walk them. */
juce::StringArray presetSubfolders (const platform::FolderHandle& presets)
{
    juce::StringArray names;

    for (const auto& [entry, name] : Quelm::EntryName::listIn (presets))
    {
        if (S_ISDIR (entry.info.st_mode) && ! name.startsWithChar ('.'))
        {
            if (isUsers (entry.info))
                names.add (name);
            else
                logKept (pathIn (presets, name), "it belongs to another user");
        }
    }

    names.sort (false);
    return names;
}

/** The plain file at the name, a link as the rule allows, when what it
    leads to is the user's; invalid otherwise. */
platform::Descriptor openOwnFile (const platform::FolderHandle& folder, const juce::String& name)
{
    auto opened = folder.openFile (name);
    struct stat info
    {
    };

    if (! opened.isValid() || ::fstat (opened.get(), &info) != 0 || ! S_ISREG (info.st_mode) || ! isUsers (info))
        return {};

    return opened;
}

/** A rename that would have replaced another of the user's files. */
void logClash (const juce::String& source, const juce::String& target)
{
    Quelm::Logging::logMessage ("Kept both " + Quelm::quotedForLog (source) + " and " + Quelm::quotedForLog (target)
                                    + ": renaming the one would replace the other",
        Quelm::LogLevel::warning);
}

/** Renames the user's own entry between open folders unless another entry
    has the new name; then both stay. */
Quelm::FileTree::MoveResult renameUnlessTaken (const platform::FolderHandle& from, const juce::String& name,
    const platform::FolderHandle& to, const juce::String& newName)
{
    juce::String why;
    const auto result = Quelm::FileTree::moveWithoutReplacing (from, name, to, newName, &why);

    if (result == Quelm::FileTree::MoveResult::failed)
        Quelm::Logging::logMessage ("Could not move " + Quelm::quotedForLog (pathIn (from, name)) + ": " + why,
            Quelm::LogLevel::warning);

    return result;
}

/** Moves the user's own preset between open folders unless the target name
    is taken; when it is, the preset goes only if the other holds the same
    bytes, and otherwise both stay. */
void moveFileUnlessTaken (const platform::FolderHandle& from, const juce::String& name, const platform::FolderHandle& to,
    const juce::String& targetName)
{
    const auto info = ownEntry (from, name);

    if (! info.has_value() || ! S_ISREG (info->st_mode))
        return;

    platform::RaceSteps::reach ("cleanup-before-move", pathIn (from, name));

    if (renameUnlessTaken (from, name, to, targetName) != Quelm::FileTree::MoveResult::taken)
        return;

    // A second name of the same file is no second copy.
    const auto target = to.statOf (targetName);
    const auto source = openOwnFile (from, name);
    const auto copy = openOwnFile (to, targetName);

    if (target.has_value() && S_ISREG (target->st_mode) && (target->st_dev != info->st_dev || target->st_ino != info->st_ino)
        && source.isValid() && copy.isValid() && platform::RegularFile::haveSameContent (source.get(), copy.get()))
        removeFrom (from, name);
    else
        logClash (pathIn (from, name), pathIn (to, targetName));
}

//==============================================================================
void moveCategoriesIntoFactoryFolder (const platform::FolderHandle& presets)
{
    const auto factory = openOwnFolderIn (presets, factoryFolderName);

    if (! factory.isValid())
        return;

    juce::String category;
    platform::FolderHandle folder;
    juce::StringArray present;

    // The table lies in blocks by folder: each is opened once.
    for (const auto& entry : factoryPresetMoveTable)
    {
        if (const auto name = entry.upToFirstOccurrenceOf ("/", false, false); name != category)
        {
            category = name;
            folder = presets.statOf (category).has_value() ? openOwnFolderIn (presets, category) : platform::FolderHandle();

            if (folder.isValid())
                present.add (category);
        }

        if (! folder.isValid())
            continue;

        auto sourceName = entry.fromFirstOccurrenceOf ("/", false, false);
        auto targetName = sourceName;

        if (entry.endsWithChar ('*'))
        {
            sourceName = sourceName.dropLastCharacters (1);
            targetName = sourceName + " SL";
        }

        moveFileUnlessTaken (folder, sourceName + ".fxp", factory, targetName + ".fxp");
    }

    for (const auto& name : present)
        removeIfEmpty (presets, name);
}

void removeVolumeSuffixes (const platform::FolderHandle& presets)
{
    for (const auto& folder : presetSubfolders (presets))
    {
        // The folder's own name only: a volume mark in a parent's name
        // (a drive called "Vol.2", say) is no business of this step.
        auto name = folder;

        for (const auto& [from, to] : volumeReplacements)
            name = name.replace (from, to, true);

        if (name == folder)
            continue;

        platform::RaceSteps::reach ("cleanup-before-rename", pathIn (presets, folder));

        if (renameUnlessTaken (presets, folder, presets, name) == Quelm::FileTree::MoveResult::taken)
            logClash (pathIn (presets, folder), pathIn (presets, name));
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

void renamePresetFiles (const platform::FolderHandle& presets)
{
    for (const auto& subfolder : presetSubfolders (presets))
    {
        const auto folder = openOwnFolderIn (presets, subfolder);

        if (! folder.isValid())
            continue;

        for (const auto& [entry, name] : Quelm::EntryName::listIn (folder))
        {
            if (! S_ISREG (entry.info.st_mode) || name.startsWithChar ('.') || ! name.endsWithIgnoreCase (".fxp"))
                continue;

            const auto target = currentPresetName (name);

            if (target == name)
                continue;

            if (! isUsers (entry.info))
            {
                logKept (pathIn (folder, name), "it belongs to another user");
                continue;
            }

            platform::RaceSteps::reach ("cleanup-before-rename", pathIn (folder, name));

            if (renameUnlessTaken (folder, name, folder, target) == Quelm::FileTree::MoveResult::taken)
                logClash (pathIn (folder, name), pathIn (folder, target));
        }
    }
}

void deleteRetiredSkins (const juce::String& presetFolder)
{
    const auto skins = openOwnFolder (contentFolderOf (presetFolder).getChildFile ("Skins").getFullPathName());

    if (! skins.isValid())
        return;

    for (auto* skin : retiredSkins)
        deleteSkinArchiveIn (skins, skin);
}

/** A plain file of the user's with something in it; in a folder open to
    others, not one that a link planted there leads to. */
bool hasOwnBytes (const platform::FolderHandle& folder, const juce::String& name)
{
    const auto opened = openOwnFile (folder, name);
    struct stat info
    {
    };

    return opened.isValid() && ::fstat (opened.get(), &info) == 0 && info.st_size > 0;
}

void deleteDuplicatePreviews (const juce::String& presetFolder, const platform::FolderHandle& presets)
{
    // Only the user's own folders and files tell that a preview is kept in "NKS".
    const auto nks = openOwnFolder (contentFolderOf (presetFolder).getChildFile ("NKS").getFullPathName());

    if (! nks.isValid())
        return;

    for (const auto& [entry, name] : Quelm::EntryName::listIn (presets))
    {
        if (! S_ISDIR (entry.info.st_mode) || ! isUsers (entry.info) || ! nks.statOf (name).has_value())
            continue;

        const auto kept = openOwnFolderIn (nks, name);
        const auto previews = kept.isValid() && kept.statOf (".previews").has_value() ? openOwnFolderIn (kept, ".previews")
                                                                                      : platform::FolderHandle();
        const auto folder = previews.isValid() ? openOwnFolderIn (presets, name) : platform::FolderHandle();

        if (! folder.isValid())
            continue;

        for (const auto& [preview, previewName] : Quelm::EntryName::listIn (folder))
        {
            if (S_ISREG (preview.info.st_mode) && isUsers (preview.info) && previewName.endsWithIgnoreCase (".ogg")
                && hasOwnBytes (previews, previewName.upToLastOccurrenceOf (".", false, false) + ".nksf.ogg"))
                removeFrom (folder, previewName);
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
    const auto presetPath = juce::File (presetFolder).getFullPathName();

    // Made beside existing content only: a library on a drive that is not
    // connected must not be started afresh on the start-up disk.
    if (contentFolderOf (presetFolder).isDirectory())
        makeLibraryFolder (presetPath + "/" + factoryFolderName);

    // Presets that another user's link or folder stands in for are not the user's to tidy.
    const auto presets = openOwnFolder (presetPath);

    if (presets.isValid())
    {
        moveCategoriesIntoFactoryFolder (presets);
        removeVolumeSuffixes (presets);
        renamePresetFiles (presets);
    }

    deleteRetiredSkins (presetFolder);

    if (presets.isValid())
        deleteDuplicatePreviews (presetFolder, presets);

    return jobHasFinished;
}

//==============================================================================
void restorePelorinPresetCategories (const juce::String& presetFolder)
{
    const auto presets = openOwnFolder (juce::File (presetFolder).getFullPathName());

    if (! presets.isValid())
        return;

    const auto factory = presets.statOf (factoryFolderName).has_value() ? openOwnFolderIn (presets, factoryFolderName)
                                                                        : platform::FolderHandle();
    const auto nksPath = contentFolderOf (presetFolder).getChildFile ("NKS").getFullPathName();
    const auto nks = ::access (nksPath.toRawUTF8(), F_OK) == 0 ? openOwnFolder (nksPath) : platform::FolderHandle();
    const auto factoryPreviews = nks.isValid() && nks.statOf (factoryFolderName).has_value()
                                     ? openOwnFolderIn (openOwnFolderIn (nks, factoryFolderName), ".previews")
                                     : platform::FolderHandle();

    for (const auto& entry : factoryPresetTable)
    {
        const auto category = entry.upToFirstOccurrenceOf ("/", false, false);
        const auto name = entry.fromFirstOccurrenceOf ("/", false, false);

        if (factory.isValid() && factory.statOf (name + ".fxp").has_value())
            if (const auto folder = makeOwnFolderIn (presets, category); folder.isValid())
                moveFileUnlessTaken (factory, name + ".fxp", folder, name + ".fxp");

        if (factoryPreviews.isValid() && factoryPreviews.statOf (name + ".nksf.ogg").has_value())
            if (const auto previews = makeOwnFolderIn (nks, category + "/.previews"); previews.isValid())
                moveFileUnlessTaken (factoryPreviews, name + ".nksf.ogg", previews, name + ".nksf.ogg");
    }

    removeIfEmpty (presets, factoryFolderName);

    removeVolumeSuffixes (presets);
    renamePresetFiles (presets);
    deleteRetiredSkins (presetFolder);
}

bool isSameFileContent (const juce::File& a, const juce::File& b)
{
    // Plain files only, opened without waiting: a pipe that someone planted
    // in a library folder open to all would otherwise hold the job for good.
    const auto open = [] (const juce::File& file)
    {
        juce::String why;
        const auto folder = ownFolderOf (platform::FolderHandle::open (file.getParentDirectory().getFullPathName(), ::geteuid(), &why), why);
        return folder.isValid() ? openOwnFile (folder, file.getFileName()) : platform::Descriptor();
    };

    const auto first = open (a);
    const auto second = open (b);

    return first.isValid() && second.isValid() && platform::RegularFile::haveSameContent (first.get(), second.get());
}
