#include "products/ContentMigration.h"

#include "platform/FileReplacement.h"
#include "products/PelorinFactoryPresets.h"
#include "products/ProductManager.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/UntrustedText.h"

#include <functional>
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

//==============================================================================
namespace
{
/** Logs the move, makes the module folder and moves the preset there. */
void movePreset (const juce::File& preset, const juce::File& moduleFolder, const juce::String& newName)
{
    const auto target = moduleFolder.getChildFile (newName + ".plrfxp");
    Quelm::Logging::logMessage (preset.getFullPathName() + " >> " + target.getFullPathName(), Quelm::LogLevel::info);
    moduleFolder.createDirectory();
    preset.moveFileTo (target);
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
    if (! file.existsAsFile())
        return;

    juce::StringArray lines;
    file.readLines (lines);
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
        platform::overwriteFileWithText (file, lines.joinIntoString ("\n"));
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

void convertFxPresetFolder (const std::map<juce::String, juce::String>& codes, const juce::StringArray& extensions,
    const juce::File& folder, const juce::String& prefix)
{
    for (const auto& preset : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
    {
        if (preset.hasFileExtension ("plfx") || preset.hasFileExtension ("insert"))
        {
            const auto name = preset.getFileName();
            const auto code = name.containsChar (' ') ? name.upToFirstOccurrenceOf (" ", true, false) : name;
            const auto module = codes.find (code);

            if (module == codes.end())
                continue;

            const auto newName = preset.getFileNameWithoutExtension().substring (code.length()).upToFirstOccurrenceOf (".", false, false);
            movePreset (preset, folder.getChildFile (prefix + module->second), newName);
            continue;
        }

        for (const auto& extension : extensions)
        {
            if (preset.hasFileExtension (extension))
            {
                movePreset (preset, folder.getChildFile (prefix + preset.getFileExtension().substring (1)),
                    moduleDefaultName (preset.getFileNameWithoutExtension()));
                break;
            }
        }
    }
}

void convertTranceGateFolder (const juce::File& folder, const juce::String& prefix)
{
    for (const auto& preset : folder.findChildFiles (juce::File::findFiles, false, "*.pltp", juce::File::FollowSymlinks::yes))
        movePreset (preset, folder.getChildFile (prefix + "trancegate"), moduleDefaultName (preset.getFileNameWithoutExtension()));
}

void mergeHashedSubfolders (const juce::File& folder)
{
    for (const auto& subfolder : folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (subfolder.getFileName().length() != 32 || subfolder.isSymbolicLink())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (subfolder, true, "*", juce::File::findFiles,
                 juce::File::FollowSymlinks::no))
        {
            const auto file = entry.getFile();
            const auto target = folder.getChildFile (file.getRelativePathFrom (subfolder));
            const auto names = file.getFullPathName() + " to " + target.getFullPathName();
            target.getParentDirectory().createDirectory();

            if (target.existsAsFile() && file.getLastModificationTime() <= target.getLastModificationTime())
                Quelm::Logging::logMessage ("No need to copy " + names, Quelm::LogLevel::info);
            else if (Quelm::FileTree::copy (file, target).wasOk())
                Quelm::Logging::logMessage ("Copy " + names, Quelm::LogLevel::info);
            else
                Quelm::Logging::logMessage ("Copy failed " + names, Quelm::LogLevel::error);
        }
    }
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
