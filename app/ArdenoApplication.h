#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "net/CurlManager.h"
#include "platform/InstanceLock.h"
#include "platform/InterruptSignals.h"
#include "support/HomeFolders.h"
#include "support/JsonFile.h"

#include <memory>

class GUI_LookAndFeel;
class MainComponent;

/** The application: one instance per user, one main window, and the answers
    to the system's quit requests.

    Without a display (an unattended install on a machine without a screen)
    no window is made: the settings file and the main component then live
    here alone, and the start-up flow runs just the same.
*/
class ArdenoApplication : public juce::JUCEApplication
{
public:
    class MainWindow;

    ArdenoApplication();
    ~ArdenoApplication() override;

    const juce::String getApplicationName() override { return "Quelm Ardeno"; }
    const juce::String getApplicationVersion() override { return "3.1.11"; }

    // The application keeps single instances with its own lock instead.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override { }
    void systemRequestedQuit() override;
    void memoryWarningReceived() override { }
    bool backButtonPressed() override { return false; }

    /** The main component of this run, with or without a window; null before
        start-up and after shutdown. */
    MainComponent* getMainComponent() const;

    /** The folder that "--fixFileAccess" names in the parameters: the value
        that follows the flag, when it is an existing folder reached without
        any link, and is the maker's folder in the shared folder or a
        family's folder in it, or lies in a default content folder or in a
        library folder of the user who asked (see RepairTargetPolicy). An
        empty File (with a logged error) for anything else. */
    static juce::File findFixFileAccessTarget (const juce::StringArray& parameters);

    /** The repair run: in the shared folder, opens the maker's and the
        families' folders alone; elsewhere, that folder and what it holds to
        depth 10, the requester's entries (and root's in a content folder),
        reaching everything without following a link. False, with a logged
        error, when it repaired nothing. */
    static bool repairFileAccess (const juce::StringArray& parameters);

    /** The start lines of the log: name and versions, date, computer, uptime. */
    static juce::StringArray getStartLines();

    /** Copies the per-user content of earlier versions (sub-folders with
        names of 32 characters) up into the application-data folder, once. */
    static void mergeUserContentFolders();

    /** The first index of the pattern in the buffer; 0 for an empty pattern,
        -1 when it is absent, longer than the buffer, or its length negative. */
    static int findBytes (const juce::uint8* buffer, int bufferLength, const juce::uint8* pattern, int patternLength);

    /** Opens the settings file in the application-data folder and runs the
        one-time content merge: what every run does before its main component exists. */
    static void openSettings (Quelm::JsonFile& settings);

    /** The same in the application-data folder held open: the settings are
        read and written through it alone. */
    static void openSettings (Quelm::JsonFile& settings, const platform::FolderHandle& dataFolder);

    /** The folders of the home this run opened at its start; invalid before. */
    const Quelm::HomeFolders& getHomeFolders() const noexcept { return home; }

private:
    /** An unattended install answers SIGINT and SIGTERM itself; any other
        run leaves them to JUCE's handling as before. */
    void watchInterrupts (bool unattended);
    void interrupted (int signal);

    // Held for the whole run, so that the self-updater, the crash reporter
    // and one-shot requests never find the network library shut down.
    juce::SharedResourcePointer<Quelm::CurlManager> curlContext;

    std::unique_ptr<GUI_LookAndFeel> lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;

    // A run without a display keeps its settings and content here.
    Quelm::JsonFile windowlessSettings;
    std::unique_ptr<MainComponent> windowlessContent;

    // Opened once, before anything of the home is read or written.
    Quelm::HomeFolders home;
    platform::InstanceLock instanceLock { "Quelm_Ardeno" };
    bool lockHeld = false;

    std::unique_ptr<platform::InterruptSignals> interruptSignals;

    JUCE_DECLARE_NON_COPYABLE (ArdenoApplication)
};
