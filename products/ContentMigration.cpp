#include "products/ContentMigration.h"

#include "platform/FolderHandle.h"
#include "platform/RaceSteps.h"
#include "platform/RegularFile.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"
#include "products/PelorinFactoryPresets.h"
#include "products/ProductManager.h"
#include "support/EntryName.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using MovedFiles = std::vector<std::pair<juce::File, juce::File>>;

/** A file named by the manager's expansion, or none when it refused the name. */
juce::File expandedFile (const ProductManager& manager, const juce::String& path)
{
    const auto expanded = manager.expandPath (path);
    return juce::File::isAbsolutePath (expanded) ? juce::File (expanded) : juce::File();
}

/** The placeholder a server-given name starts with ("$pelorin$"), or nothing. */
juce::String placeholderOf (const juce::String& path)
{
    const auto end = path.startsWithChar ('$') ? path.indexOfChar (1, '$') : -1;
    return end < 0 ? juce::String() : path.substring (0, end + 1);
}

bool isLink (const juce::File& entry)
{
    struct stat info;
    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

/** Where what lies in the folder really is: the deepest link that the user
        placed on the way from the placeholder's folder down to the folder
        (the folder included), or the placeholder's folder when there is none.
        A rename never carries anything from one such side to another. */
juce::String sideOf (const juce::File& root, const juce::File& folder)
{
    auto side = root.getFullPathName();

    if (! folder.isAChildOf (root))
        return side;

    auto path = root;

    for (const auto& part : juce::StringArray::fromTokens (folder.getRelativePathFrom (root), "/", {}))
    {
        path = path.getChildFile (part);
        struct stat info;

        // Below a missing folder there is no link either.
        if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
            break;

        if (S_ISLNK (info.st_mode))
            side = path.getFullPathName();
    }

    return side;
}

/** Why a rename entry may not run, as the log tells it; empty when it may. */
juce::String whyNotRenamed (const juce::String& oldPath, const juce::String& newPath, const juce::File& root,
    const juce::File& oldTarget, const juce::File& newTarget)
{
    if (placeholderOf (newPath) != placeholderOf (oldPath))
        return "it would leave the folder it starts in";

    // The user's own link, to a folder on another drive for example, stays.
    if (isLink (oldTarget))
        return "its source is a link";

    switch (Quelm::FileTree::placementOf (newTarget, oldTarget))
    {
        case Quelm::FileTree::Placement::same:
            return "it names its own source";
        case Quelm::FileTree::Placement::inside:
            return "its new place lies inside its source";
        case Quelm::FileTree::Placement::around:
            return "its new place holds its source";
        case Quelm::FileTree::Placement::apart:
            break;
    }

    if (isLink (newTarget))
        return "its new place is a link";

    const auto side = sideOf (root, oldTarget.getParentDirectory());

    if (sideOf (root, oldPath.endsWithChar ('/') ? newTarget : newTarget.getParentDirectory()) != side)
        return "it would move content across a folder link";

    return {};
}

juce::String describeEntry (const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return info.st_nlink == 1 ? "a file" : "a file of several names";

    if (S_ISDIR (info.st_mode))
        return "a folder";

    return S_ISLNK (info.st_mode) ? "a link" : "a special file";
}

void logRefusal (const juce::String& what, const juce::String& why)
{
    Quelm::Logging::logMessage ("Refused to rename " + what + ": " + why, Quelm::LogLevel::error);
}

/** An existing target of the user's own, a plain file of one name, wins:
        the source is only deleted. Anything else in the target's place
        decides nothing: it is named with its owner and the source stays. A
        link on the way from another side is left alone and so is the source. */
void moveOrDrop (const juce::File& source, const juce::File& target, const juce::File& root, const juce::String& side,
    MovedFiles& moved)
{
    const auto names = Quelm::quotedForLog (source.getFullPathName()) + " to " + Quelm::quotedForLog (target.getFullPathName());

    if (isLink (source))
        return logRefusal (names, "it is a link");

    if (isLink (target))
        return logRefusal (names, "its new place is a link");

    if (sideOf (root, target.getParentDirectory()) != side)
        return logRefusal (names, "it would move content across a folder link");

    // Both folders by descriptor: never through another user's link, and
    // nothing of another user's moved or removed.
    juce::String why;
    const auto from = platform::FolderHandle::open (source.getParentDirectory().getFullPathName(), ::geteuid(), &why);
    auto to = from.isValid() ? platform::FolderHandle::open (target.getParentDirectory().getFullPathName(), ::geteuid())
                             : platform::FolderHandle();

    if (from.isValid() && to.isValid())
    {
        if (const auto existing = to.statOf (target.getFileName()); existing.has_value())
        {
            // Another user may put anything at a name in a folder open to all.
            if (! S_ISREG (existing->st_mode) || existing->st_uid != ::geteuid() || existing->st_nlink != 1)
                return logRefusal (names, Quelm::quotedForLog (target.getFullPathName()) + " is there already, "
                                              + describeEntry (*existing) + " of the user "
                                              + platform::TrustRule::ownerNameOf (*existing)
                                              + ", and only a file of this user's own there makes the source redundant; both are kept");

            if (! from.remove (source.getFileName(), &why))
                logRefusal (names, why);

            return;
        }
    }
    else if (from.isValid())
    {
        to = platform::FolderHandle::create (target.getParentDirectory().getFullPathName(), from.status().st_mode & 0775,
            ::geteuid(), &why);
    }

    if (! to.isValid())
        return logRefusal (names, why);

    const auto result = Quelm::FileTree::moveWithoutReplacing (from, source.getFileName(), to, target.getFileName(), &why);

    if (result == Quelm::FileTree::MoveResult::moved)
        moved.emplace_back (source, target);
    else if (result == Quelm::FileTree::MoveResult::taken)
        logRefusal (names, "something else took the new name; both are kept");
    else
        logRefusal (names, why);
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

/** A user list read by descriptor, with what rewriting it needs. */
struct UserList
{
    platform::FolderHandle folder;
    juce::String name;
    juce::String text;
    mode_t mode;
};

/** The list, when it is a plain file that no one else could have changed in
        a folder no one else can change; none, with a line when it is there
        but cannot be trusted or read, or is not UTF-8: such a list is left as
        it is rather than rewritten from text that reads past its own end. */
std::optional<UserList> readUserList (const juce::File& file)
{
    juce::String why;
    auto folder = platform::FolderHandle::open (file.getParentDirectory().getFullPathName(), ::geteuid(), &why);
    const auto name = file.getFileName();
    const auto info = folder.isValid() ? folder.statOf (name) : std::nullopt;

    if (! info.has_value())
        return {};

    std::optional<std::string> bytes;

    const auto notOnlyTheUsers = "it is not a plain file that only the user can change";
    platform::Descriptor opened;

    if (folder.isTrusted() && S_ISREG (info->st_mode))
        opened = folder.openFile (name, &why);
    else
        why = notOnlyTheUsers;

    // What was opened is judged, its access list with it.
    if (opened.isValid() && ! platform::TrustRule::isTrusted (opened.get(), ::geteuid()))
        why = notOnlyTheUsers;
    else if (opened.isValid())
        bytes = platform::RegularFile::readAll (opened.get(), 16 << 20);

    if (! bytes.has_value())
    {
        Quelm::Logging::logMessage ("Left " + file.getFullPathName() + " unchanged: " + why, Quelm::LogLevel::error);
        return {};
    }

    auto text = Quelm::UntrustedText::fromUtf8 (*bytes);

    if (! text.has_value())
    {
        Quelm::Logging::logMessage ("Left " + file.getFullPathName() + " unchanged: it is not UTF-8 text", Quelm::LogLevel::error);
        return {};
    }

    return UserList { std::move (folder), name, std::move (*text), (mode_t) (info->st_mode & 0777) };
}

/** Replaces the list's content by descriptor, renamed into place. */
void rewriteUserList (const UserList& list, const juce::StringArray& lines)
{
    const auto text = lines.joinIntoString ("\n");

    if (! platform::ReplacementFile::replaceContent (list.folder, list.name, text.toRawUTF8(), text.getNumBytesAsUTF8(), list.mode))
        Quelm::Logging::logMessage ("Could not rewrite " + list.folder.getPath() + "/" + list.name, Quelm::LogLevel::error);
}

void updateUserLists (const juce::File& userFolder, const MovedFiles& moved)
{
    for (auto* name : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        const auto file = userFolder.getChildFile (name);
        const auto list = readUserList (file);

        if (! list.has_value())
            continue;

        juce::StringArray lines;
        lines.addLines (list->text);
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
            rewriteUserList (*list, lines);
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

    // Nothing to move: whatever the entry says, nothing happens.
    if (! (oldPath.endsWithChar ('/') ? oldTarget.isDirectory() : oldTarget.existsAsFile()) && ! isLink (oldTarget))
        return;

    const auto root = expandedFile (manager, placeholderOf (oldPath));
    const auto refusal = whyNotRenamed (oldPath, newPath, root, oldTarget, newTarget);

    if (refusal.isNotEmpty())
        return logRefusal (Quelm::quotedForLog (oldPath + " > " + newPath), refusal);

    const auto side = sideOf (root, oldTarget.getParentDirectory());
    MovedFiles moved;

    if (oldPath.endsWithChar ('/'))
    {
        // Listed first: the loop moves files out of the folder it walks. A
        // link inside is listed, never followed.
        const auto files = Quelm::EntryName::findBelow (oldTarget, true, juce::File::findFiles);

        const auto newFolderPath = newPath.endsWithChar ('/') ? newPath : newPath + "/";

        for (auto& file : files)
        {
            if (! file.existsAsFile() && ! isLink (file))
                continue;

            // Each target goes through the expansion too, so a name
            // found in the folder is checked like one the server gave.
            const auto target = expandedFile (manager, newFolderPath + file.getRelativePathFrom (oldTarget));

            if (target != juce::File())
                moveOrDrop (file, target, root, side, moved);
        }

        for (auto* litter : { ".DS_Store", "Thumbs.db" })
            if (! isLink (oldTarget.getChildFile (litter)))
                Quelm::FileTree::removeEntry (oldTarget.getChildFile (litter), ::geteuid());

        Quelm::FileTree::removeEntry (oldTarget, ::geteuid()); // only when empty
    }
    else
    {
        moveOrDrop (oldTarget, newTarget, root, side, moved);
    }

    if (moved.empty())
        return;

    const auto family = oldPath.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    const auto userFolder = manager.getUserFolderSetting (family);

    if (userFolder != juce::File())
        updateUserLists (userFolder, moved);
}

//==============================================================================
namespace
{
/** The folder of old presets, by descriptor; none when there is none, or,
        with a line saying why and refused set, when it is there but others
        could have planted what it holds or swapped its module folders. */
platform::FolderHandle openPresetFolder (const juce::File& folder, bool& refused)
{
    refused = false;

    if (folder == juce::File())
        return {};

    juce::String why;
    auto handle = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid(), &why);

    if (handle.isValid() && ! handle.keepsEntriesForTheirOwners())
        why = "it can be changed by other users";

    if (handle.keepsEntriesForTheirOwners())
        return handle;

    if (Quelm::FileTree::isTaken (folder))
    {
        refused = true;
        Quelm::Logging::logMessage ("Not converting the presets in " + Quelm::quotedForLog (folder.getFullPathName()) + ": " + why,
            Quelm::LogLevel::warning);
    }

    return {};
}

/** Logs the move, makes the module folder (a relative path below the
        folder, with the folder's mode, never open to others' writes) and
        moves the user's preset there, all by descriptor. Two old presets of
        one new name (a ".plfx" and an ".insert", say), or a preset already
        there, are all kept: the later one takes a free name beside it
        ("Name(2)"). */
void movePreset (const platform::FolderHandle& folder, const juce::String& preset, const juce::String& modulePath,
    const juce::String& newName)
{
    const auto from = folder.getPath() + "/" + preset;
    auto target = juce::File (folder.getPath()).getChildFile (modulePath).getChildFile (newName + ".plrfxp");
    Quelm::Logging::logMessage (from + " >> " + target.getFullPathName(), Quelm::LogLevel::info);

    juce::String why;
    auto moduleFolder = folder.createFolder (modulePath, 0755, &why);

    // Another user's folder of that name is theirs, not the user's to fill.
    if (moduleFolder.isValid() && ! moduleFolder.keepsEntriesForTheirOwners())
    {
        why = Quelm::quotedForLog (moduleFolder.getPath()) + " can be changed by other users";
        moduleFolder = {};
    }

    // A few tries: a free name can only be taken by someone else meanwhile.
    for (int attempt = 0; moduleFolder.isValid() && attempt < 5; ++attempt)
    {
        const auto result = Quelm::FileTree::moveWithoutReplacing (folder, preset, moduleFolder, target.getFileName(), &why);

        if (result == Quelm::FileTree::MoveResult::moved)
            return;

        if (result == Quelm::FileTree::MoveResult::failed)
            break;

        const auto taken = target;
        target = taken.getNonexistentSibling (true);
        Quelm::Logging::logMessage (Quelm::quotedForLog (taken.getFullPathName()) + " exists already; kept both, "
                                        + Quelm::quotedForLog (from) + " >> " + Quelm::quotedForLog (target.getFullPathName()),
            Quelm::LogLevel::warning);
    }

    Quelm::Logging::logMessage ("Could not move " + Quelm::quotedForLog (from) + ": " + why, Quelm::LogLevel::error);
}

/** "Default" sorts first in a module folder as "0Default". */
juce::String moduleDefaultName (const juce::String& name)
{
    return name == "Default" ? "0Default" : name;
}

/** Rewrites the list's factory-preset lines through the table; toCurrent
        gives a line's new text, or nothing when it stays. */
void rewriteFactoryPresetLines (const juce::File& file, const std::function<juce::String (const juce::String&)>& toCurrent)
{
    const auto list = readUserList (file);

    if (! list.has_value())
        return;

    juce::StringArray lines;
    lines.addLines (list->text);
    lines.removeEmptyStrings (true);

    bool changed = false;

    for (auto& line : lines)
    {
        const auto current = toCurrent (line.unquoted());

        if (current.isNotEmpty() && current != line)
        {
            line = current;
            changed = true;
        }
    }

    if (changed)
        rewriteUserList (*list, lines);
}

/** Copies what the folder of the name holds up into the target folder, where
        the copy there is older or missing. Both are walked by descriptor, and
        a folder that someone other than the user or root could have filled
        is left with a line: its files could lead anywhere. */
void mergeFolderInto (const platform::FolderHandle& parent, const juce::String& name, const platform::FolderHandle& target)
{
    juce::String why;
    const auto source = parent.openFolder (name, &why);

    if (source.isValid() && ! source.keepsEntriesForTheirOwners())
        why = Quelm::quotedForLog (source.getPath()) + " can be changed by other users";

    if (! source.keepsEntriesForTheirOwners() || ! target.keepsEntriesForTheirOwners())
    {
        if (! target.keepsEntriesForTheirOwners())
            why = Quelm::quotedForLog (target.getPath()) + " can be changed by other users";

        Quelm::Logging::logMessage ("Not merging " + Quelm::quotedForLog (parent.getPath() + "/" + name) + ": " + why,
            Quelm::LogLevel::warning);
        return;
    }

    for (const auto& [entry, entryName] : Quelm::EntryName::listIn (source))
    {
        const auto names = source.getPath() + "/" + entryName + " to " + target.getPath() + "/" + entryName;

        // What another user put there is theirs, and never becomes the user's.
        if (! platform::TrustRule::isOwnedBy (entry.info, source.getUser()))
        {
            Quelm::Logging::logMessage ("Left " + Quelm::quotedForLog (source.getPath() + "/" + entryName)
                                            + " where it is: it belongs to another user",
                Quelm::LogLevel::warning);
            continue;
        }

        // A second name of a file kept elsewhere, perhaps one only root may read.
        if (! S_ISDIR (entry.info.st_mode) && entry.info.st_nlink != 1)
        {
            Quelm::Logging::logMessage ("Left " + Quelm::quotedForLog (source.getPath() + "/" + entryName)
                                            + " where it is: it has more than one name",
                Quelm::LogLevel::warning);
            continue;
        }

        if (S_ISDIR (entry.info.st_mode))
        {
            const auto folder = target.createFolder (entryName, 0755, &why);

            if (folder.isValid())
                mergeFolderInto (source, entryName, folder);
            else
                Quelm::Logging::logMessage ("Copy failed " + names + ": " + why, Quelm::LogLevel::error);

            continue;
        }

        const auto existing = target.statOf (entryName);

        if (existing.has_value() && S_ISREG (existing->st_mode)
            && entry.info.st_mtim.tv_sec <= existing->st_mtim.tv_sec)
        {
            Quelm::Logging::logMessage ("No need to copy " + names, Quelm::LogLevel::info);
            continue;
        }

        // The copy keeps the source's mode: as private as it was, but never
        // writable by others, not even for a moment.
        if (const auto mode = (mode_t) (entry.info.st_mode & 07777);
            S_ISREG (entry.info.st_mode) && (mode & ~(mode_t) 0755) != 0 && ! source.setMode (entryName, mode & 0755, &why))
        {
            Quelm::Logging::logMessage ("Copy failed " + names + ": it is open to others: " + why, Quelm::LogLevel::error);
            continue;
        }

        platform::RaceSteps::reach ("migrate-before-copy", source.getPath() + "/" + entryName);

        if (const auto copied = Quelm::FileTree::copy (source, entryName, target, entryName); copied.wasOk())
            Quelm::Logging::logMessage ("Copy " + names, Quelm::LogLevel::info);
        else
            Quelm::Logging::logMessage ("Copy failed " + names + ": " + copied.getErrorMessage(), Quelm::LogLevel::error);
    }
}

/** The first table path of a factory preset with this name. */
juce::String factoryPresetPath (const juce::String& name)
{
    for (const auto& entry : factoryPresetTable)
        if (entry.fromLastOccurrenceOf ("/", false, false) == name)
            return entry;

    return {};
}
} // namespace

const std::map<juce::String, juce::String>& getFxModuleCodes()
{
    static const std::map<juce::String, juce::String> codes {
        { "CH ", "chorus" }, { "CP ", "compressor" }, { "DL ", "delay" }, { "DL2 ", "ping_pong_delay" },
        { "DS ", "distortion" }, { "EF ", "envelope_filter" }, { "EQ ", "equalizer" }, { "EQ3 ", "three_band_eq" },
        { "FL ", "flanger" }, { "FS ", "frequency_shifter" }, { "FT ", "filter" }, { "GR ", "granulator" },
        { "GT ", "gate" }, { "HR ", "harmonizer" }, { "LF ", "lofi" }, { "LM ", "limiter" },
        { "MB ", "multiband_compressor" }, { "OD ", "overdrive" }, { "PH ", "phaser" }, { "PS ", "pitch_shifter" },
        { "RM ", "ring_modulator" }, { "RT ", "rotary" }, { "RV ", "reverb" }, { "RV2 ", "plate_reverb" },
        { "SA ", "saturator" }, { "SW ", "stereo_widener" }, { "TR ", "tremolo" }, { "TS ", "tape_stop" },
        { "VB ", "vibrato" }, { "VC ", "vocoder" }, { "WA ", "auto_wah" }
    };

    return codes;
}

const juce::StringArray& getFxModuleExtensions()
{
    static const juce::StringArray extensions {
        ".chorus", ".compressor", ".delay", ".pingpong", ".distortion", ".envfilter", ".equalizer", ".eq3",
        ".flanger", ".freqshift", ".filter", ".granulator", ".gate", ".harmonizer", ".lofi", ".limiter",
        ".multiband", ".overdrive", ".phaser", ".pitchshift", ".ringmod", ".rotary", ".reverb", ".plate",
        ".saturator", ".widener", ".tremolo", ".tapestop", ".vibrato", ".vocoder", ".autowah", ".bitcrusher",
        ".crossover", ".deesser", ".ducker", ".echo", ".enhancer", ".exciter", ".expander", ".formant",
        ".glitch", ".looper", ".panner", ".shimmer", ".spring", ".stutter", ".transient", ".tube"
    };

    return extensions;
}

bool convertFxPresetFolder (const std::map<juce::String, juce::String>& codes, const juce::StringArray& extensions,
    const juce::File& folder, const juce::String& prefix)
{
    bool refused = false;
    const auto handle = openPresetFolder (folder, refused);

    for (const auto& [entry, name] : Quelm::EntryName::listIn (handle))
    {
        const auto preset = folder.getChildFile (name);

        // The user's own presets; another user's stay where they are.
        if (! S_ISREG (entry.info.st_mode) || ! platform::TrustRule::isOwnedBy (entry.info, ::geteuid()))
            continue;

        if (preset.hasFileExtension ("plfx") || preset.hasFileExtension ("insert"))
        {
            const auto code = name.containsChar (' ') ? name.upToFirstOccurrenceOf (" ", true, false) : name;
            const auto module = codes.find (code);

            if (module == codes.end())
                continue;

            const auto newName = preset.getFileNameWithoutExtension().substring (code.length()).upToFirstOccurrenceOf (".", false, false);
            movePreset (handle, name, prefix + module->second, newName);
            continue;
        }

        for (const auto& extension : extensions)
        {
            if (preset.hasFileExtension (extension))
            {
                movePreset (handle, name, prefix + preset.getFileExtension().substring (1),
                    moduleDefaultName (preset.getFileNameWithoutExtension()));
                break;
            }
        }
    }

    return ! refused;
}

bool convertTranceGateFolder (const juce::File& folder, const juce::String& prefix)
{
    bool refused = false;
    const auto handle = openPresetFolder (folder, refused);

    for (const auto& [entry, name] : Quelm::EntryName::listIn (handle))
    {
        if (S_ISREG (entry.info.st_mode) && platform::TrustRule::isOwnedBy (entry.info, ::geteuid())
            && name.endsWith (".pltp") && name.length() > 5)
            movePreset (handle, name, prefix + "trancegate", moduleDefaultName (name.dropLastCharacters (5)));
    }

    return ! refused;
}

bool mergeHashedSubfolders (const juce::File& folder)
{
    juce::String why;
    const auto top = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid(), &why);

    // Another user could have planted both the hashed folders and links
    // where their files would land; in a sticky folder of the user or root
    // what they put there stays theirs, and is left out below.
    if (top.isValid() && ! top.keepsEntriesForTheirOwners())
        why = "it can be changed by other users";

    if (! top.keepsEntriesForTheirOwners())
    {
        if (! Quelm::FileTree::isTaken (folder))
            return true;

        Quelm::Logging::logMessage ("Not merging the hashed folders of " + Quelm::quotedForLog (folder.getFullPathName()) + ": " + why,
            Quelm::LogLevel::warning);
        return false;
    }

    for (const auto& [entry, name] : Quelm::EntryName::listIn (top))
    {
        // The hashed folders themselves, never a link to one.
        if (name.length() == 32 && S_ISDIR (entry.info.st_mode))
            mergeFolderInto (top, name, top);
    }

    return true;
}

void updateFactoryPresetBookmarks (const juce::File& file)
{
    rewriteFactoryPresetLines (file, [] (const juce::String& line) -> juce::String
        {
            if (! line.contains ("/Factory Presets/"))
                return {};

            const auto path = factoryPresetPath (line.fromLastOccurrenceOf ("/", false, false));
            return path.isEmpty() ? juce::String() : (line.upToFirstOccurrenceOf ("/", false, false) + "/" + path).quoted();
        });
}

void updateFactoryPresetLikes (const juce::File& file)
{
    rewriteFactoryPresetLines (file, [] (const juce::String& line) -> juce::String
        {
            if (! line.startsWith ("Factory Presets/"))
                return {};

            const auto path = factoryPresetPath (line.fromLastOccurrenceOf ("/", false, false));
            return path.isEmpty() ? juce::String() : path.quoted();
        });
}
