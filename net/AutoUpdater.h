#pragma once

#include <juce_core/juce_core.h>

#include "net/AsyncDownload.h"

#include <functional>
#include <memory>

/** Keeps the application up to date.

    Asks the content server whether a newer version exists, downloads its
    installer package and installs it with administrator rights, then quits
    the application. The asynchronous forms answer on the message thread; the
    blocking forms run on the caller's thread.
*/
class AutoUpdater
{
public:
    AutoUpdater();
    ~AutoUpdater();

    /** Calls back once on the message thread: with the new version, or with
        an empty text when there is no update or the check failed. */
    void checkForUpdatesAsync (std::function<void (juce::String version)> callback);

    /** Downloads the package of the last successful check and installs it
        when the whole package arrived, then calls back with whether it was
        installed (the application is then quitting). */
    void updateNowAsync (std::function<void (bool ok)> callback);

    /** Blocking check; true when the server offers a package. shouldStop,
        asked while the request runs, ends it early as a failed check. */
    bool checkForUpdates (const std::function<bool()>& shouldStop = nullptr);

    /** Blocking download and install; after a successful install it quits
        the application and returns true. A failure is logged, leaves the
        application running and returns false; so does a stop request
        (shouldStop, asked while the package downloads). */
    bool updateNow (const std::function<bool()>& shouldStop = nullptr);

    /** The connect time-out of every request of the updater, as of the
        other requests to the content server. */
    static constexpr int connectTimeoutMs = 5000;

    /** The most bytes of an installer package of the application. */
    static constexpr juce::int64 maxPackageSize = 1024 * 1024 * 1024;

    /** None: the package is installed as it was sent, never unpacked on the way. */
    static constexpr const char* packageEncodings = "";

    /** The program run as the system installer, with "-pkg <package> -target /".
        The one beside this program unless replaced (tests give a stand-in). */
    void setInstallerProgram (const juce::File& program) { installerProgram = program; }

    /** What ends the application after an install attempt; JUCE's quit unless replaced. */
    void setQuitHandler (std::function<void()> handler) { quitHandler = std::move (handler); }

    /** The root script that installs the package onto the target (the folder
        that stands in for "/") and writes the installer's output. */
    static juce::String buildInstallScript (const juce::File& installer, const juce::File& package,
        const juce::File& target, const juce::File& output);

private:
    juce::URL getUpdateURL() const;
    juce::URL parseUpdateReply (const juce::String& text, const std::function<void (juce::String)>& callback) const;
    bool install (const juce::MemoryBlock& package);
    void quit();

    std::unique_ptr<Quelm::AsyncDownload> pendingDownload;
    juce::URL packageUrl;

    juce::File installerProgram;
    std::function<void()> quitHandler;

    JUCE_DECLARE_NON_COPYABLE (AutoUpdater)
};
