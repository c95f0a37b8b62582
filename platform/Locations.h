#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{

/** Where the folders that macOS gives the program live on this machine.

    Every one of them sits below PortSettings::getRoot(), which stands in for
    "/": the system folders keep their macOS paths below it, the user's home is
    "Users/<login name>". So a test or the demo that points the root at a
    folder of its own never touches the real folders of the machine.
*/
class Locations
{
public:
    /** The stand-in for a macOS absolute path such as "/Library/Audio/Plug-Ins/VST3". */
    static juce::File system (const juce::String& macAbsolutePath);

    /** The user's home folder (macOS "~"). */
    static juce::File userHome();

    /** The user's Library folder, which JUCE on macOS calls the user
        application-data folder. */
    static juce::File userLibrary();

    static juce::File userDesktop();

    /** The shared folder for all users (macOS "/Users/Shared"). */
    static juce::File commonDocuments();

    /** The shared application-support folder ("/Library/Application Support"). */
    static juce::File sharedApplicationSupport();

    /** The user's temporary folder (JUCE on macOS: the application's folder in
        the user's Caches). Created on first use, readable by the user alone,
        by descriptor through the home (see UsersFolder); left alone when the
        home is not the user's to trust. */
    static juce::File temporaryFolder();

    /** A new, empty folder that only this user can enter, for files that a
        root process will run or read. The caller deletes it. */
    static juce::File createPrivateTemporaryFolder();

    /** Crash reports of the user's programs ("~/Library/Logs/DiagnosticReports"). */
    static juce::File crashReportFolder();

    /** The running program's own file, as the kernel names it
        ("/proc/self/exe"), whatever path and working folder it was started
        with. Programs that belong to it are looked for beside this file. */
    static juce::File runningProgram();

    /** The same as the kernel names it, without JUCE's guess from argv[0]
        and the working folder: none when "/proc/self/exe" cannot be read. */
    static std::optional<juce::File> runningProgramByKernel();

private:
    Locations() = delete;
};

} // namespace platform
