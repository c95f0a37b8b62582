/*
 * Decides whether an audio or video host runs by translating program names into bundle
 * identifiers. The names, from the running processes or from the caller, go through a table of
 * wildcard patterns, and the identifiers found are then looked up in the fixed host list. Only
 * identifiers in the table can ever match, so a listed host without a table row is never reported.
 */
#include "support/HostApplications.h"

#include "platform/RunningProcesses.h"

#include <set>

namespace Quelm
{

namespace
{
    /** The Linux programs of the hosts that exist on Linux, by bundle
        identifier; a pattern with "*" also takes versioned executables. */
    struct LinuxPrograms
    {
        const char* bundleId;
        // Unused places are null, which the search has to skip; a row with a fourth pattern needs
        // a larger array.
        const char* programs[3];
    };

    // A pattern without "*" takes only that exact name, while "ardour-5.*" also takes
    // "ardour-5.12". Each identifier here must also stand in getHostApplicationIds(), or its match
    // counts for nothing.
    const LinuxPrograms linuxPrograms[] = {
        { "com.cockos.reaper", { "reaper" } },
        { "com.harrisonconsoles.Mixbus32C-7", { "Mixbus32C-7", "mixbus32c7", "mixbus32c-7.*" } },
        { "com.tracktion.Tracktion", { "tracktion7", "Tracktion" } },
        { "com.tracktion.Waveform", { "Waveform", "Waveform1*" } },
        { "org.ardour.Ardour5", { "ardour5", "ardour-5.*" } },
        { "org.ardour.Ardour6", { "ardour6", "ardour-6.*" } },
        { "org.ardour.Mixbus32C-3", { "mixbus32c3", "mixbus32c-3.*" } },
        { "org.ardour.Mixbus32C-4", { "mixbus32c4", "mixbus32c-4.*" } },
        { "org.ardour.Mixbus32C-5", { "mixbus32c5", "mixbus32c-5.*" } },
        { "org.ardour.Mixbus32C-6", { "mixbus32c6", "mixbus32c-6.*" } },
        { "org.ardour.Mixbus4", { "mixbus4", "mixbus-4.*" } },
        { "org.ardour.Mixbus5", { "mixbus5", "mixbus-5.*" } },
        { "org.ardour.Mixbus6", { "mixbus6", "mixbus-6.*" } },
    };

    // The first matching row wins; a name that fits no pattern gives an empty string.
    juce::String bundleIdOf (const juce::String& programName)
    {
        for (auto& [bundleId, programs] : linuxPrograms)
            for (auto* pattern : programs)
                if (pattern != nullptr && programName.matchesWildcard (pattern, false))
                    return bundleId;

        return {};
    }
} // namespace

const juce::StringArray& getHostApplicationIds()
{
    // Built on the first call and kept for the run, so the returned reference stays valid. In byte
    // order capitals come before small letters and "cubase10" before "cubase8"; a new entry has to
    // keep to that.
    static const juce::StringArray ids {
        "com.ableton.live", "com.adobe.AdobePremierePro", "com.adobe.Audition", "com.apple.FinalCutPro",
        "com.apple.logic.express", "com.apple.logic.pro", "com.apple.logic10", "com.avid.ProTools",
        "com.avid.mediacomposer", "com.cockos.reaper", "com.digidesign.ProTools", "com.digidesign.ProToolsHD",
        "com.digidesign.ProToolsLE", "com.digidesign.ProToolsMP", "com.harrisonconsoles.Mixbus32C-7",
        "com.image-line.flstudio", "com.motu.DigitalPerformer", "com.native-instruments.Traktor",
        "com.presonus.studioone2", "com.steinberg.cubase", "com.steinberg.cubase.soft", "com.steinberg.cubase10",
        "com.steinberg.cubase10v5", "com.steinberg.cubase11", "com.steinberg.cubase8", "com.steinberg.cubase8v5",
        "com.steinberg.cubase9", "com.steinberg.cubase9v5", "com.steinberg.cubasesoft8", "com.steinberg.cubasesoft9",
        "com.steinberg.nuendo", "com.steinberg.nuendo10", "com.steinberg.nuendo11", "com.steinberg.nuendo6",
        "com.steinberg.nuendo7", "com.steinberg.nuendo8", "com.tracktion.Tracktion", "com.tracktion.Waveform",
        "com.uaudio.luna", "org.ardour.Ardour5", "org.ardour.Ardour6", "org.ardour.Mixbus32C-3",
        "org.ardour.Mixbus32C-4", "org.ardour.Mixbus32C-5", "org.ardour.Mixbus32C-6", "org.ardour.Mixbus4",
        "org.ardour.Mixbus5", "org.ardour.Mixbus6", "se.propellerheads.reason"
    };

    return ids;
}

bool isHostApplicationAmong (const juce::StringArray& programNames)
{
    std::set<juce::String> running;

    // Unknown programs all add the same empty string, which equals no listed identifier and so
    // does no harm.
    for (auto& name : programNames)
        running.insert (bundleIdOf (name));

    for (auto& id : getHostApplicationIds())
        if (running.count (id) != 0)
            return true;

    return false;
}

bool isHostApplicationRunning()
{
    // The process names are asked for again on each call, so a host started since the last call
    // can be found.
    return isHostApplicationAmong (platform::RunningProcesses::getProgramNames());
}

} // namespace Quelm
