#include "products/ProductManager.h"

#include "platform/Locations.h"
#include "support/JsonFile.h"

// Placeholder for the content folders: families are listed and the settings
// files read, but no folder is chosen, created or changed yet.

void ProductManager::addFamily (const juce::String& family, bool hasContent)
{
    families.addIfNotAlreadyThere (family);
    families.sort (true);

    if (! hasContent)
        familiesWithoutContent.insert (family.toLowerCase());
}

void ProductManager::setLibraryFolder (const juce::String&, const juce::File&, bool)
{
}

juce::File ProductManager::getDefaultLibraryFolder (const juce::String&, bool)
{
    return {};
}

bool ProductManager::familyHasContent (const juce::String& family) const
{
    return familiesWithoutContent.count (family.toLowerCase()) == 0;
}

juce::File ProductManager::getLibraryFolderSetting (const juce::String& family) const
{
    const Quelm::JsonFile file (getFamilySettingsFile (family));
    const auto path = file.get<juce::String> ("/library_folder", {});
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::File ProductManager::getUserFolderSetting (const juce::String& family) const
{
    const Quelm::JsonFile file (getFamilySettingsFile (family));
    const auto path = file.get<juce::String> ("/user_folder", {});
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool ProductManager::prepareContentFolder (const juce::File& folder)
{
    return folder.isDirectory();
}

bool ProductManager::createContentFolders (bool)
{
    return true;
}

juce::File ProductManager::getFamilySettingsFile (const juce::String& family)
{
    return platform::Locations::commonDocuments()
               .getChildFile ("Quelm/" + family.toLowerCase() + "/settings.json");
}

juce::CriticalSection& ProductManager::getFamilySettingsLock()
{
    static juce::CriticalSection lock;
    return lock;
}
