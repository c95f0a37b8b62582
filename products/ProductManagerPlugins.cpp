/*
 * Works out where a product's plug-in bundles belong on disk, then reports, removes or moves them
 * and words the product's info text. Bundle names from the product data are filtered in
 * getPluginNames and joined with the folders and extensions of the package formats. That gives two
 * views: candidate paths cover all formats in the table and serve presence checks and removal,
 * while labelled locations keep to the formats the PluginInfo has on and serve versions and texts.
 * Deletions and moves are collected first and then executed together through the elevated session.
 */
#include "products/ProductManager.h"

#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <map>

namespace
{
using PluginFormat = platform::InstallerPackage::PluginFormat;

// The packages install into the same folders, so one table serves both.
const auto& formats() { return platform::InstallerPackage::getPluginFormats(); }

// Older hosts' plug-ins: counted as present and removed, never installed.
const char* const legacyFolder = "/Library/Application Support/Digidesign/Plug-Ins/";
const char* const legacyExtension = ".dpm";

// Matches the table's format names to the flags. A name without a branch here counts as not
// considered, so a format added to the table stays out of the locations until it gets one, though
// the candidate paths include it at once.
bool isConsidered (const ProductManager::PluginInfo& info, const PluginFormat& format)
{
    const juce::String name (format.name);

    if (name == "au")
        return info.au;
    if (name == "vst2")
        return info.vst2;
    if (name == "vst3")
        return info.vst3;
    if (name == "aax")
        return info.aax;
    if (name == "clap")
        return info.clap;
    return false;
}

// The parts are joined as they are, so the folder must end in a slash and the extension begin with
// its dot.
juce::File bundlePath (const char* folder, const juce::String& pluginName, const char* extension)
{
    return platform::Locations::system (juce::String (folder) + pluginName + extension);
}

/** A bundle name comes from the server and ends up in a path that root may
        delete, so it must stay one plain name inside its plug-in folder. */
bool isPlainBundleName (const juce::String& name)
{
    // A slash would let the name point to a different folder than the format's own.
    if (name.trim().isEmpty() || name.containsChar ('/'))
        return false;

    // Control characters are refused as well: those below 0x20, such as tab and line feed, and
    // 0x7f, delete.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    return true;
}

/** The text up to the first blank, or all of it. */
juce::String upToFirstBlank (const juce::String& text)
{
    return text.upToFirstOccurrenceOf (" ", false, false);
}
} // namespace

//==============================================================================
ProductManager::PluginInfo::PluginInfo (const ProductData& data)
    : pluginNames (getPluginNames (data)),
      vst2 (data.HAS_VST2), vst3 (data.HAS_VST3), au (data.HAS_AU), aax (data.HAS_AAX), clap (data.HAS_CLAP)
{
}

// A format counts only if the product has it and its switch is on: with HAS_AAX set but the aax
// switch off, a missing AAX bundle is not reported. The constructor above ignores the switches.
ProductManager::PluginInfo::PluginInfo (const ProductData& data, const PluginFormats& switches)
    : pluginNames (getPluginNames (data)),
      vst2 (data.HAS_VST2 && switches.vst2), vst3 (data.HAS_VST3 && switches.vst3),
      au (data.HAS_AU && switches.au), aax (data.HAS_AAX && switches.aax), clap (data.HAS_CLAP && switches.clap)
{
}

//==============================================================================
juce::StringArray getPluginNames (const ProductData& data)
{
    juce::StringArray names;

    // Without listed files the family name serves, capitalised: "PELORIN" becomes "Pelorin".
    if (! data.PLUGIN_FILES.isEmpty())
        names = data.PLUGIN_FILES;
    else
        names.add (data.FAMILY.substring (0, 1).toUpperCase() + data.FAMILY.substring (1).toLowerCase());

    // Runs backwards, so that removing an entry does not shift those still to be checked. Blank
    // names go silently, unsuitable ones with a log line, and the list may end up empty.
    for (int i = names.size(); --i >= 0;)
    {
        if (names[i].trim().isEmpty())
        {
            names.remove (i);
        }
        else if (! isPlainBundleName (names[i]))
        {
            Quelm::Logging::logMessage ("Ignored the plug-in name " + Quelm::quotedForLog (names[i]) + " of product "
                                            + juce::String (data.PRODUCT_ID) + ": not a plain bundle name",
                Quelm::LogLevel::error);
            names.remove (i);
        }
    }

    return names;
}

// The format flags of the info are not consulted, so a bundle is still found, and removed on
// uninstalling, when its format is switched off.
juce::StringArray getPluginCandidatePaths (const ProductManager::PluginInfo& info)
{
    juce::StringArray paths;

    for (const auto& name : info.pluginNames)
    {
        // CLAP is among them: a product whose only format is CLAP is installed
        // once its bundle is there, and uninstalling it must remove the bundle.
        for (const auto& format : formats())
            paths.add (bundlePath (format.folder, name, format.extension).getFullPathName());

        paths.add (bundlePath (legacyFolder, name, legacyExtension).getFullPathName());
    }

    return paths;
}

bool isAnyPluginPresent (const ProductManager::PluginInfo& info)
{
    // Tested with exists(), not existsAsFile(), because a bundle is normally a folder.
    for (const auto& path : getPluginCandidatePaths (info))
        if (path.isNotEmpty() && juce::File (path).exists())
            return true;

    return false;
}

juce::Array<ProductManager::PluginLocation> getPluginLocations (const ProductManager::PluginInfo& info)
{
    // Label to path; juce::String orders by character code, so "AAX" < "AU" < "CLAP" < "VST" < "VST3".
    std::map<juce::String, juce::File> byLabel;
    const bool severalNames = info.pluginNames.size() > 1;

    for (const auto& name : info.pluginNames)
    {
        for (const auto& format : formats())
        {
            if (! isConsidered (info, format))
                continue;

            auto label = juce::String (format.label);

            // The label is the map's key: without the name, the "VST3" entry of a second plug-in
            // would replace that of the first.
            if (severalNames)
                label << " (" << name << ")";

            byLabel[label] = bundlePath (format.folder, name, format.extension);
        }
    }

    juce::Array<ProductManager::PluginLocation> locations;

    // Missing bundles stay in the list with exists false, so that a caller can name the format
    // that is not there.
    for (const auto& [label, bundle] : byLabel)
        locations.add ({ bundle.exists(), label, Quelm::getBundleVersion (bundle) });

    return locations;
}

// Takes the first bundle present in label order: with AAX missing and both AU and VST3 there, the
// AU version is returned. Empty when none is present.
juce::String getInstalledPluginVersion (const ProductManager::PluginInfo& info)
{
    for (const auto& location : getPluginLocations (info))
        if (location.exists)
            return location.version;

    return {};
}

int uninstallPlugins (const ProductManager::PluginInfo& info)
{
    Quelm::Logging::logMessage ("Requesting admin access to uninstall plugin", Quelm::LogLevel::warning);

    ElevatedOperations operations;

    for (const auto& path : getPluginCandidatePaths (info))
    {
        // Most candidates won't exist for a given product, so only paths found on disk become
        // deletions.
        if (juce::File (path).exists())
            operations.deleteFile (path);
    }

    return operations.execute (ElevatedSession::getInstance());
}

//==============================================================================
void ProductManager::moveVst2Plugins (juce::File newFolder, bool moveFiles)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (moveFiles)
    {
        // Several products may share a bundle name; each name is kept once, ignoring case, so that
        // its file is queued for moving only once.
        juce::StringArray names;

        for (auto id : productIds)
        {
            const auto& product = getProduct (id);

            if (product.data.HAS_VST2)
                for (const auto& name : getPluginNames (product.data))
                    if (! names.contains (name, true))
                        names.add (name);
        }

        ElevatedOperations operations;

        for (const auto& name : names)
        {
            const auto source = vst2Folder.getChildFile (name + ".dll");
            const auto destination = newFolder.getChildFile (name + ".dll");

            // Both folders must be set, since a child of an empty File would not be a meaningful
            // path. A file already at the destination is kept, and the source then stays where it
            // is.
            if (vst2Folder != juce::File() && newFolder != juce::File()
                && source.existsAsFile() && ! destination.existsAsFile())
                operations.moveFile (source.getFullPathName(), destination.getFullPathName());
        }

        Quelm::Logging::logMessage ("Requesting admin access to move vst2 plugin", Quelm::LogLevel::warning);
        operations.execute (ElevatedSession::getInstance());

        listeners.call ([] (Listener& l)
            {
                l.foldersChanged();
            });
    }

    // Changed only after the moves, whose source paths are built from the old folder.
    vst2Folder = newFolder;
    listeners.call ([] (Listener& l)
        {
            l.foldersChanged();
        });
}

juce::String ProductManager::getProductInfoText (int productId)
{
    const auto& product = getProduct (productId);
    const auto list = getFileList (product);
    // Loaded once, so that the switch and the tests after it all work from the same state.
    const auto state = product.state.load();
    const auto& data = product.data;

    switch (state)
    {
        case ProductState::unknown:
        case ProductState::notAvailable:
            return {};

        case ProductState::incompatible:
            return "macOS " + data.MIN_MAC + " or later required.";

        case ProductState::notInstalled:
        case ProductState::installed:
        case ProductState::updateAvailable:
            break;
    }

    // A product whose file list is a single installer package is described by versions; any other,
    // including one without a list yet, by size.
    if (list != nullptr && list->files.size() == 1 && isInstallerPackage (list->files.front().name))
    {
        if (state == ProductState::notInstalled)
            return "Version available: " + data.VERSION;

        const PluginInfo info (data, pluginFormats);

        if (state == ProductState::updateAvailable)
        {
            // An update may be due just because a considered format is not on disk; the first such
            // format in label order is then named instead of the version numbers.
            for (const auto& location : getPluginLocations (info))
                if (! location.exists)
                    return location.label + " version missing";

            return "Current version: " + getInstalledPluginVersion (info) + "\n"
                   + "Update available: " + data.VERSION;
        }

        if (state == ProductState::installed)
            return "Up to date\nVersion " + getInstalledPluginVersion (info);

        return {};
    }

    // Without a file list the size is worked out from 0 bytes.
    const auto size = juce::String (Quelm::formatByteSize (list != nullptr ? list->totalLength : 0, 1000, 1, true));

    if (state == ProductState::notInstalled)
        return "Not installed\nDownload size " + size;

    // Both dates are cut at their first blank, which drops whatever follows it.
    return "Size: " + size + "\n"
           + "#Released: " + upToFirstBlank (data.RELEASEDATE) + "\n"
           + "#Purchased: " + upToFirstBlank (data.PAYMENT_DATE);
}
