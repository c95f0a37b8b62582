/*
 * Checks how a product's plug-in bundles are named, located, versioned, removed and described in
 * text. The helpers write small bundles at the system plug-in paths, and the tests then ask the
 * product functions what they find there. Tests that touch files first hold a test root or run in
 * the manager fixture. A location's label, its presence on disk and the version in its Info.plist
 * feed each other: the label order decides which bundle's version speaks for the whole product.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedCountingLauncher.h"

#include "platform/InstallerPackage.h"
#include "platform/Locations.h"

namespace
{
using product_tests::makeData;
using PluginInfo = ProductManager::PluginInfo;
using testing_support::ScopedCountingLauncher;

// These folders keep their trailing slash because at() joins folder and name as plain text.
const char* const auFolder = "/Library/Audio/Plug-Ins/Components/";
const char* const vst2Folder = "/Library/Audio/Plug-Ins/VST/";
const char* const vst3Folder = "/Library/Audio/Plug-Ins/VST3/";
const char* const aaxFolder = "/Library/Application Support/Avid/Audio/Plug-Ins/";
const char* const clapFolder = "/Library/Audio/Plug-Ins/CLAP/";
const char* const legacyFolder = "/Library/Application Support/Digidesign/Plug-Ins/";

juce::File at (const juce::String& folder, const juce::String& name)
{
    return platform::Locations::system (folder + name);
}

/** A bundle folder whose Info.plist gives the version. */
juce::File makeBundle (const juce::String& folder, const juce::String& name, const juce::String& version)
{
    const auto bundle = at (folder, name);
    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    // Writing a file does not create missing parent folders, so Contents must exist before the
    // plist is written.
    plist.getParentDirectory().createDirectory();
    plist.replaceWithText (platform::InstallerPackage::Builder::makeInfoPlist (name, "com.quelm.test", version));
    return bundle;
}

// The flags come in the order AU, VST2, VST3, AAX, CLAP, which is not the sorted order of the
// expected labels. Take care when reading or adding calls, since five bare booleans are easy to
// swap.
ProductData pluginData (juce::StringArray names, bool au, bool vst2, bool vst3, bool aax, bool clap)
{
    auto data = makeData (1, "ALPHA", "main", "Alpha");
    data.PLUGIN_FILES = std::move (names);
    data.HAS_AU = au;
    data.HAS_VST2 = vst2;
    data.HAS_VST3 = vst3;
    data.HAS_AAX = aax;
    data.HAS_CLAP = clap;
    return data;
}

juce::StringArray labelsOf (const juce::Array<ProductManager::PluginLocation>& locations)
{
    juce::StringArray labels;
    for (const auto& l : locations)
        labels.add (l.label);
    return labels;
}
} // namespace

//==============================================================================
TEST (PluginNames, FromTheListOrElseFromTheFamily)
{
    auto data = makeData (1, "pADS", "main", "Pads");
    EXPECT_EQ (getPluginNames (data), juce::StringArray ({ "Pads" }));

    data.PLUGIN_FILES = { "Alpha", "Beta" };
    EXPECT_EQ (getPluginNames (data), juce::StringArray ({ "Alpha", "Beta" }));
    EXPECT_EQ (PluginInfo (data).pluginNames, juce::StringArray ({ "Alpha", "Beta" }));

    // A name that would lead out of the plug-in folders is never used.
    data.PLUGIN_FILES = { "../../../Users/Shared/x", "Gamma", "" };
    // The empty name is dropped as well, and the bad entries do not take the good one beside them
    // along.
    EXPECT_EQ (getPluginNames (data), juce::StringArray ({ "Gamma" }));
}

// Locations are listed whether or not anything is installed, sorted by format and then by plug-in
// name. The name appears in brackets only when the product has more than one, so one plug-in gives
// "AU" and two give "AU (Alpha)" and "AU (Beta)".
TEST (PluginLocations, LabelsPathsAndOrderPerFormatSet)
{
    testing_support::ScopedTestRoot root;

    struct Case
    {
        ProductData data;
        juce::StringArray labels;
        juce::StringArray paths; // macOS paths, in label order
    };

    const Case cases[] = {
        { pluginData ({ "Alpha" }, true, false, true, false, true),
            { "AU", "CLAP", "VST3" },
            { juce::String (auFolder) + "Alpha.component", juce::String (clapFolder) + "Alpha.clap",
                juce::String (vst3Folder) + "Alpha.vst3" } },
        { pluginData ({ "Alpha", "Beta" }, true, false, true, false, true),
            { "AU (Alpha)", "AU (Beta)", "CLAP (Alpha)", "CLAP (Beta)", "VST3 (Alpha)", "VST3 (Beta)" },
            {} },
        { pluginData ({ "Alpha" }, true, true, true, true, true),
            { "AAX", "AU", "CLAP", "VST", "VST3" },
            { juce::String (aaxFolder) + "Alpha.aaxplugin", juce::String (auFolder) + "Alpha.component",
                juce::String (clapFolder) + "Alpha.clap", juce::String (vst2Folder) + "Alpha.vst",
                juce::String (vst3Folder) + "Alpha.vst3" } },
        { pluginData ({ "Alpha" }, false, false, false, false, false), {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto locations = getPluginLocations (PluginInfo (c.data));
        EXPECT_EQ (labelsOf (locations), c.labels);

        // Each path shows through once its bundle is there.
        for (int i = 0; i < c.paths.size(); ++i)
        {
            // Splits the path at its last slash and keeps that slash on the folder part, as
            // makeBundle needs: ".../Components/" and "Alpha.component". The version carries the
            // index, so a result read from a neighbouring location would show the wrong number.
            const auto bundle = makeBundle (c.paths[i].upToLastOccurrenceOf ("/", true, false),
                c.paths[i].fromLastOccurrenceOf ("/", false, false), "1." + juce::String (i));
            const auto after = getPluginLocations (PluginInfo (c.data));
            EXPECT_TRUE (after[i].exists) << c.paths[i];
            EXPECT_EQ (after[i].version, "1." + juce::String (i));
            // Removed before the next round, so that only one bundle is on disk at a time and a
            // hit can come from no other format.
            bundle.deleteRecursively();
        }

        if (c.labels.isEmpty())
        {
            // A product without formats has no location to read, and the answer is then an empty
            // version rather than a failure.
            EXPECT_EQ (getInstalledPluginVersion (PluginInfo (c.data)), "");
        }
    }
}

TEST (PluginLocations, SwitchedFormsLeaveOutWhatTheUserSwitchedOff)
{
    const auto data = pluginData ({ "Alpha" }, true, true, true, true, true);

    // A default PluginFormats has its formats switched on, so a test only names what it turns off.
    // A format is listed when the product offers it and the user has not switched it off.
    ProductManager::PluginFormats allOn, auOff;
    auOff.au = false;

    EXPECT_EQ (labelsOf (getPluginLocations (PluginInfo (data, auOff))),
        juce::StringArray ({ "AAX", "CLAP", "VST", "VST3" }));

    // Leaving the formats out must mean the same as passing them all switched on.
    const PluginInfo listed (data), switched (data, allOn);
    EXPECT_EQ (labelsOf (getPluginLocations (listed)), labelsOf (getPluginLocations (switched)));
    EXPECT_EQ (listed.pluginNames, switched.pluginNames);
}

TEST (PluginPresence, EveryFormatAndTheLegacyFolderCount)
{
    testing_support::ScopedTestRoot root;

    // A CLAP-only product counts as installed once its CLAP bundle is there.
    const auto clapOnly = pluginData ({ "Alpha" }, false, false, false, false, true);
    // Asked before the bundle exists, to show that the later "present" comes from the bundle and
    // not from the format flag.
    EXPECT_FALSE (isAnyPluginPresent (PluginInfo (clapOnly)));
    const auto clap = makeBundle (clapFolder, "Alpha.clap", "2.0");
    EXPECT_TRUE (isAnyPluginPresent (PluginInfo (clapOnly)));
    EXPECT_EQ (getInstalledPluginVersion (PluginInfo (clapOnly)), "2.0");
    clap.deleteRecursively();

    // The legacy folder has no format flag and still counts.
    const auto auOnly = pluginData ({ "Alpha" }, true, false, false, false, false);
    // create() makes an empty file along with its parent folders. There is no Info.plist inside to
    // read, so the product counts as present while its version stays empty.
    at (legacyFolder, "Alpha.dpm").create();
    EXPECT_TRUE (isAnyPluginPresent (PluginInfo (auOnly)));
    EXPECT_EQ (getInstalledPluginVersion (PluginInfo (auOnly)), "");
}

TEST (PluginPresence, InstalledVersionComesFromTheFirstExistingLocation)
{
    testing_support::ScopedTestRoot root;

    // "AAX" sorts first but is missing, so the AU bundle speaks.
    const auto data = pluginData ({ "Alpha" }, true, false, true, true, false);
    // The two bundles get different versions, so the result tells which one was read. Of the
    // labels AAX, AU and VST3, AU is the first with a bundle, which gives 1.4.2.
    makeBundle (auFolder, "Alpha.component", "1.4.2");
    makeBundle (vst3Folder, "Alpha.vst3", "1.4.1");

    EXPECT_EQ (getInstalledPluginVersion (PluginInfo (data)), "1.4.2");
}

TEST (PluginRemoval, RemovesEveryFormatOfTheProductAndNothingElse)
{
    testing_support::ScopedTestRoot root;
    testing_support::TempFolder temp;
    // Declared after temp because its path lies in that folder: destruction runs in reverse, so
    // the folder outlives the launcher. It must also exist before uninstallPlugins runs, or
    // launches would go uncounted.
    const ScopedCountingLauncher launcher (temp / "launches");

    // Only AU is flagged, yet bundles of other formats are expected to go too: removal follows the
    // plug-in names, not the format flags.
    const auto data = pluginData ({ "Alpha", "Beta" }, true, false, false, false, false);

    const juce::File mine[] = {
        makeBundle (auFolder, "Alpha.component", "1.0"),
        makeBundle (vst3Folder, "Beta.vst3", "1.0"), // formats not listed go too
        makeBundle (clapFolder, "Alpha.clap", "1.0"),
        makeBundle (aaxFolder, "Beta.aaxplugin", "1.0"),
        at (legacyFolder, "Alpha.dpm"),
        at (vst2Folder, "Beta.vst"),
    };
    // makeBundle writes to disk at once, but at() only builds a path. Without these two lines the
    // last entries of the list would never exist, and their checks would pass with nothing
    // removed.
    at (legacyFolder, "Alpha.dpm").create();
    at (vst2Folder, "Beta.vst").create();

    const auto others = makeBundle (auFolder, "Gamma.component", "1.0");
    // Starts with the name of one of the product's plug-ins, so a removal that matched by prefix
    // would take it by mistake.
    const auto near = makeBundle (vst3Folder, "Alpha Extra.vst3", "1.0");

    uninstallPlugins (PluginInfo (data));

    for (const auto& file : mine)
        EXPECT_FALSE (file.exists()) << file.getFullPathName();

    EXPECT_TRUE (others.isDirectory());
    EXPECT_TRUE (near.isDirectory());
    EXPECT_FALSE (isAnyPluginPresent (PluginInfo (data)));

    // All of it was this user's to remove, so nobody was asked for rights.
    EXPECT_EQ (launcher.launches(), 0);
}

//==============================================================================
using ProductInfoText = product_tests::ManagerFixture;

// The text depends on the product's state, its file list and the bundles on disk. Bundles are
// added between the checks, so the order of the expectations matters.
TEST_F (ProductInfoText, DescribesPackagesByTheirBundlesAndContentBySize)
{
    auto manager = makeManager();

    auto plugin = pluginData ({ "Alpha" }, true, false, true, false, false);
    plugin.PRODUCT_ID = 1;
    plugin.VERSION = "2.0.0";
    plugin.MIN_MAC = "10.15";
    add (*manager, plugin);

    auto content = makeData (2, "ALPHA", "exp", "Alpha Expansion");
    content.RELEASEDATE = "2021-03-04 10:00:00";
    content.PAYMENT_DATE = "2022-05-06";
    add (*manager, content);

    // The extension is in capitals here, and product 1 must still be described by its versions and
    // not by its size.
    auto package = std::make_shared<product::FileList>();
    package->addFile ("$tmp$/Alpha.PKG", 10, 0u, {});
    manager->getProduct (1).replaceFileList (package);

    auto files = std::make_shared<product::FileList>();
    files->addFile ("$alpha$/Presets/a.fxp", 1000000, 0u, {});
    files->addFile ("$alpha$/Presets/b.fxp", 500000, 0u, {});
    // The sum of the two entries, 1000000 + 500000. It is shown as "1.5 MB", so a megabyte counts
    // as 1000000 bytes; with 1048576 it would round to 1.4.
    files->totalLength = 1500000;
    manager->getProduct (2).replaceFileList (files);

    // Sets the state by hand, so each text can be checked without a real install or update check.
    const auto textOf = [&] (int id, ProductState state)
    {
        manager->getProduct (id).state = state;
        return manager->getProductInfoText (id);
    };

    EXPECT_EQ (textOf (1, ProductState::unknown), "");
    EXPECT_EQ (textOf (1, ProductState::notAvailable), "");
    EXPECT_EQ (textOf (1, ProductState::incompatible), "macOS 10.15 or later required.");
    EXPECT_EQ (textOf (1, ProductState::notInstalled), "Version available: 2.0.0");

    makeBundle (vst3Folder, "Alpha.vst3", "1.9.0");
    // The product offers AU and VST3 but only VST3 is there. The missing format is named instead
    // of the available update, although 1.9.0 is older than 2.0.0.
    EXPECT_EQ (textOf (1, ProductState::updateAvailable), "AU version missing");

    makeBundle (auFolder, "Alpha.component", "1.9.1");
    // With both bundles present the version is that of AU, the first location, so 1.9.1 and not
    // the 1.9.0 of VST3.
    EXPECT_EQ (textOf (1, ProductState::updateAvailable), "Current version: 1.9.1\nUpdate available: 2.0.0");
    EXPECT_EQ (textOf (1, ProductState::installed), "Up to date\nVersion 1.9.1");

    EXPECT_EQ (textOf (2, ProductState::notInstalled), "Not installed\nDownload size 1.5 MB");
    // Only the day of each date is shown: "2021-03-04 10:00:00" loses its time.
    EXPECT_EQ (textOf (2, ProductState::installed), "Size: 1.5 MB\n#Released: 2021-03-04\n#Purchased: 2022-05-06");
}

TEST_F (ProductInfoText, Vst2PluginsMoveToTheNewFolder)
{
    struct FolderListener : ProductManager::Listener
    {
        void foldersChanged() override { ++calls; }
        int calls = 0;
    } listener;

    auto manager = makeManager();
    manager->addListener (&listener);
    add (*manager, pluginData ({ "Alpha" }, false, true, false, false, false));

    const auto oldFolder = root.get().getChildFile ("old");
    const auto newFolder = root.get().getChildFile ("new");
    oldFolder.createDirectory();
    newFolder.createDirectory();

    // The first call only sets the folder; there is nothing to move from yet.
    manager->moveVst2Plugins (oldFolder, false);
    EXPECT_EQ (listener.calls, 1);

    oldFolder.getChildFile ("Alpha.dll").replaceWithText ("plug-in");
    // Only the target is passed. The source is the folder set by the call before, so the two calls
    // must keep this order.
    manager->moveVst2Plugins (newFolder, true);

    EXPECT_FALSE (oldFolder.getChildFile ("Alpha.dll").exists());
    EXPECT_EQ (newFolder.getChildFile ("Alpha.dll").loadFileAsString(), "plug-in");
    // One notification from the first call and two more from the move: 1 + 2 = 3.
    EXPECT_EQ (listener.calls, 3);

    manager->removeListener (&listener);
}
