#include "products/ProductManager.h"

// Placeholder for the plug-in files: the sets are built, nothing is looked up
// or moved yet.

ProductManager::PluginInfo::PluginInfo (const ProductData& data)
    : pluginNames (data.PLUGIN_FILES),
      vst2 (data.HAS_VST2), vst3 (data.HAS_VST3), au (data.HAS_AU), aax (data.HAS_AAX), clap (data.HAS_CLAP)
{
}

ProductManager::PluginInfo::PluginInfo (const ProductData& data, const PluginFormats& switches)
    : pluginNames (data.PLUGIN_FILES),
      vst2 (data.HAS_VST2 && switches.vst2), vst3 (data.HAS_VST3 && switches.vst3),
      au (data.HAS_AU && switches.au), aax (data.HAS_AAX && switches.aax), clap (data.HAS_CLAP && switches.clap)
{
}

void ProductManager::moveVst2Plugins (juce::File, bool)
{
}

juce::String ProductManager::getProductInfoText (int)
{
    return {};
}
