/*
 * Gathers names for the system, the maker and the model from system files. The firmware fields
 * share one reader that turns unreadable and placeholder values into an empty string, which lets a
 * caller see that it needs a fallback.
 */
#include "platform/MachineInfo.h"

#include "platform/UntrustedText.h"

namespace platform
{

namespace
{
    juce::String readFirmwareField (const char* name)
    {
        // Whatever bytes the firmware holds; only UTF-8 becomes text.
        const auto text = Quelm::UntrustedText::readFile (juce::File ("/sys/class/dmi/id").getChildFile (name))
                              .value_or (juce::String())
                              .trim();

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

    // With only one of the two set, trim removes the space left over; with neither, the result is
    // empty and JUCE's name is used.
    const auto nameAndVersion = (fields["NAME"] + " " + fields["VERSION"]).trim();

    return nameAndVersion.isNotEmpty() ? nameAndVersion : juce::SystemStats::getOperatingSystemName();
}

juce::String MachineInfo::getDeviceManufacturer()
{
    return readFirmwareField ("sys_vendor");
}

juce::String MachineInfo::getDeviceDescription()
{
    // A placeholder such as "Default string" arrives here as empty, so JUCE's description takes
    // its place.
    const auto product = readFirmwareField ("product_name");
    return product.isNotEmpty() ? product : juce::SystemStats::getDeviceDescription();
}

} // namespace platform
