/*
 * Derives the data folder from the user's Library and strips trailing slashes from the server
 * address, so callers can append "/path".
 */
#include "support/AppGlobals.h"

#include "platform/Locations.h"
#include "platform/PortSettings.h"

juce::File applicationDataFolder()
{
    return platform::Locations::userLibrary().getChildFile ("Application Support/Quelm/ardeno");
}

juce::String contentServerUrl()
{
    return platform::PortSettings::getContentServerUrl().trimCharactersAtEnd ("/");
}

juce::String platformName()
{
    return "mac";
}
