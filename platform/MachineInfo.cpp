#include "platform/MachineInfo.h"

namespace platform
{

namespace
{
    juce::String readFirmwareField (const char* name)
    {
        const auto text = juce::File ("/sys/class/dmi/id").getChildFile (name).loadFileAsString().trim();

        // Boards without data fill these with placeholders.
        if (text.equalsIgnoreCase ("To be filled by O.E.M.") || text.equalsIgnoreCase ("Default string"))
            return {};

        return text;
    }
} // namespace

juce::String MachineInfo::getOperatingSystemName (const juce::File& osReleaseFile)
{
    const auto fields = OsRelease::read (osReleaseFile);

    if (fields["PRETTY_NAME"].isNotEmpty())
        return fields["PRETTY_NAME"];

    const auto nameAndVersion = (fields["NAME"] + " " + fields["VERSION"]).trim();

    return nameAndVersion.isNotEmpty() ? nameAndVersion : juce::SystemStats::getOperatingSystemName();
}

juce::String MachineInfo::getDeviceManufacturer()
{
    return readFirmwareField ("sys_vendor");
}

juce::String MachineInfo::getDeviceDescription()
{
    const auto product = readFirmwareField ("product_name");
    return product.isNotEmpty() ? product : juce::SystemStats::getDeviceDescription();
}

} // namespace platform
