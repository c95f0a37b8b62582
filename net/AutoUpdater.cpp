#include "net/AutoUpdater.h"

#include "net/CurlRequests.h"
#include "net/LoggedAddress.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/ProgramForRoot.h"
#include "platform/RaceSteps.h"
#include "platform/UntrustedText.h"
#include "support/AppGlobals.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace
{
const juce::String runningVersion (JUCE_APPLICATION_VERSION_STRING);

/** Single quotes keep every character of a path literal for the shell. */
juce::String shellQuoted (const juce::File& file)
{
    return "'" + file.getFullPathName().replace ("'", "'\\''") + "'";
}
} // namespace

AutoUpdater::AutoUpdater() = default;

AutoUpdater::~AutoUpdater()
{
    pendingDownload.reset();
}

//==============================================================================
juce::URL AutoUpdater::getUpdateURL() const
{
    return juce::URL (contentServerUrl() + "/update/" + runningVersion + "/")
        .withParameter ("os", "mac")
        .withParameter ("os-version", Quelm::getMacOSVersion())
        .withParameter ("arch", Quelm::isRunningUnderRosetta() ? "arm" : "x64");
}

juce::URL AutoUpdater::parseUpdateReply (const juce::String& text,
    const std::function<void (juce::String)>& callback) const
{
    platform::RaceSteps::reach ("reply-read", "update check");

    juce::var reply;

    if (const auto parsed = Quelm::UntrustedText::parseJson (text, reply, Quelm::ReplyBounds::updateCheck); parsed.failed())
        Quelm::Logging::logMessage ("Refused the update reply: " + parsed.getErrorMessage(), Quelm::LogLevel::error);

    if (! reply.isObject())
        return {};

    const auto version = reply["version"].toString();
    const auto packageText = reply["url_mac"].toString();

    if (packageText.isEmpty())
        return {};

    // The package is run as root, so it must come over a verified connection.
    if (! packageText.startsWithIgnoreCase ("https://"))
    {
        Quelm::Logging::logMessage ("Ignored an update that is not served over https: " + packageText, Quelm::LogLevel::warning);
        return {};
    }

    // Offering the version that runs already ("3.1.11.0" is 3.1.11) is no
    // update; taking it would reinstall and quit on every start.
    if (version.trim().isNotEmpty() && Quelm::compareVersions (version.trim().toStdString(), runningVersion.toStdString()) == 0)
        return {};

    if (version.isNotEmpty() && callback)
        callback (version);

    return juce::URL (packageText);
}

//==============================================================================
void AutoUpdater::checkForUpdatesAsync (std::function<void (juce::String)> callback)
{
    jassert (callback != nullptr);

    // The reply is read on the download's thread; the message thread only takes the result.
    struct Reading
    {
        bool read = false;
        juce::URL package;
        juce::String offeredVersion;
    };

    auto reading = std::make_shared<Reading>();

    pendingDownload = std::make_unique<Quelm::AsyncDownload> (
        getUpdateURL(),
        [this, callback, reading] (Quelm::AsyncDownload*, juce::MemoryBlock, bool)
        {
            // Through a copy and a move: JUCE 7's copy assignment passes an
            // empty POST body's null pointer to memcpy.
            if (reading->read)
                packageUrl = juce::URL (reading->package);

            // Answered after the package is known, so the callback may go on to update at once.
            if (callback)
                callback (reading->offeredVersion);
        },
        connectTimeoutMs, Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::updateCheck), "gzip",
        [this, reading] (const juce::MemoryBlock& data, bool ok)
        {
            const auto text = ok ? Quelm::UntrustedText::fromUtf8 (data) : std::nullopt;

            if (ok && ! text.has_value())
                Quelm::Logging::logMessage ("Refused the update reply: it is not UTF-8 text", Quelm::LogLevel::error);

            if (! text.has_value())
                return;

            reading->read = true;
            reading->package = parseUpdateReply (*text, [&reading] (juce::String version)
                {
                    reading->offeredVersion = version;
                });
        });
}

void AutoUpdater::updateNowAsync (std::function<void (bool)> callback)
{
    pendingDownload = std::make_unique<Quelm::AsyncDownload> (
        packageUrl,
        [this, callback] (Quelm::AsyncDownload*, juce::MemoryBlock data, bool ok)
        {
            const bool installed = ok && install (data);

            if (callback)
                callback (installed);
        },
        connectTimeoutMs, maxPackageSize, packageEncodings);
}

bool AutoUpdater::checkForUpdates (const std::function<bool()>& shouldStop)
{
    juce::MemoryBlock reply;
    packageUrl = {};

    if (Quelm::AsyncDownload::downloadCompleteReply (getUpdateURL(), connectTimeoutMs, reply, shouldStop,
            Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::updateCheck)))
    {
        if (const auto text = Quelm::UntrustedText::fromUtf8 (reply))
            packageUrl = parseUpdateReply (*text, nullptr);
        else
            Quelm::Logging::logMessage ("Refused the update reply: it is not UTF-8 text", Quelm::LogLevel::error);
    }

    return ! packageUrl.isEmpty();
}

bool AutoUpdater::updateNow (const std::function<bool()>& shouldStop)
{
    juce::MemoryBlock package;

    // Only a whole package is worth handing to the installer.
    if (Quelm::AsyncDownload::downloadCompleteReply (packageUrl, connectTimeoutMs, package, shouldStop, maxPackageSize,
            packageEncodings))
        return install (package);

    Quelm::Logging::logMessage ("Auto update download failed: " + Quelm::LoggedAddress::of (packageUrl), Quelm::LogLevel::error);
    return false;
}

//==============================================================================
juce::String AutoUpdater::buildInstallScript (const juce::File& installer, const juce::File& package,
    const juce::File& target, const juce::File& output)
{
    return "#!/bin/sh\n"
           + shellQuoted (installer) + " -pkg " + shellQuoted (package)
           + " -target " + shellQuoted (target) + " > " + shellQuoted (output) + "\n";
}

bool AutoUpdater::install (const juce::MemoryBlock& packageData)
{
    // A folder only this user can enter: nobody can swap the package between
    // our write and root's read, nor plant the output file.
    const auto folder = platform::Locations::createPrivateTemporaryFolder();
    const auto package = folder.getChildFile ("Ardeno.pkg");
    const auto output = folder.getChildFile ("Ardeno_install_out.txt");

    if (folder == juce::File() || ! package.replaceWithData (packageData.getData(), packageData.getSize()))
    {
        Quelm::Logging::logMessage ("Write failed: " + package.getFullPathName(), Quelm::LogLevel::error);

        if (folder != juce::File())
            folder.deleteRecursively();

        return false;
    }

    auto installer = installerProgram;

    // Root runs the installer beside this program only when nobody but root
    // and this user can change either or a folder above them.
    if (installer == juce::File())
    {
        juce::String whyNot;
        const auto program = platform::ProgramForRoot::find (::geteuid(), &whyNot);

        if (! program.has_value())
        {
            Quelm::Logging::logMessage ("Refused to run the update's installer with administrator rights: " + whyNot,
                Quelm::LogLevel::error);
            folder.deleteRecursively();
            return false;
        }

        installer = program->getSiblingFile (platform::ProgramForRoot::installerName);
    }

    // The result code is not needed: a refused or failed run leaves no success line.
    // The machine's root is named outright, as for the products' packages: the
    // root shell may have been started without this process's port settings.
    ElevatedSession::getInstance().runScript (buildInstallScript (installer, package,
        platform::PortSettings::getRoot(), output));

    const auto installerOutput = Quelm::UntrustedText::readFile (output).value_or ("(the installer's output is not UTF-8 text)");
    const bool installed = installerOutput.contains ("was successful");

    if (! installed)
        Quelm::Logging::logMessage ("Auto update install failed: " + installerOutput, Quelm::LogLevel::error);

    folder.deleteRecursively();

    // Only a new version is worth the restart; after a failure the
    // application goes on as it was, and the caller says so.
    if (installed)
        quit();

    return installed;
}

void AutoUpdater::quit()
{
    if (quitHandler)
        quitHandler();
    else
        juce::JUCEApplicationBase::quit();
}
