#include "app/ArdenoApplication.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/views/GUI_LookAndFeel.h"
#include "net/CurlRequests.h"
#include "platform/AuthorizationLauncher.h"
#include "platform/DesktopSession.h"
#include "platform/FolderHandle.h"
#include "platform/ImageFormats.h"
#include "platform/JsonWithComments.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/RaceSteps.h"
#include "platform/RegularFile.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"
#include "platform/gin/WEBPImageFormat.h"
#include "products/ProductManager.h"
#include "products/StartInstallerJob.h"
#include "support/AppGlobals.h"
#include "support/ElevatedOperations.h"
#include "support/EntryName.h"
#include "support/Logging.h"
#include "support/RepairTargetPolicy.h"
#include "support/SharedFolder.h"
#include "support/SystemQueries.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const fixFileAccessFlag = "--fixFileAccess";

/** The user the repair runs for: the one pkexec names, else whoever runs it. */
uid_t requestingUser()
{
    return platform::AuthorizationLauncher::getPkexecUser().value_or (::getuid());
}

/** The library folder a family's settings file names; empty unless the file
    and its folder, reached without links, belong to root or the user who
    asked and nobody else can change them. */
juce::File trustedLibraryFolder (const platform::FolderHandle& family, uid_t requester)
{
    const auto settingsPath = family.getPath() + "/settings.json";
    const auto file = platform::RegularFile::openIn (family.get(), "settings.json");

    if (! file.isValid())
        return {};

    const auto why = ! family.keepsEntriesForTheirOwners() ? juce::String ("its folder can be changed by other users")
                     : ! platform::TrustRule::isTrusted (file.get(), requester)
                         ? juce::String ("it can be changed by other users")
                         : juce::String();
    const auto bytes = why.isEmpty() ? platform::RegularFile::readAll (file.get(), 1 << 20) : std::nullopt;

    if (! bytes.has_value())
    {
        Quelm::Logging::logMessage ("Not reading the library folder from " + settingsPath.quoted() + ": "
                                        + (why.isNotEmpty() ? why : juce::String ("it cannot be read")),
            Quelm::LogLevel::warning);
        return {};
    }

    const auto text = Quelm::UntrustedText::fromUtf8 (*bytes);
    const auto settings = text.has_value() ? platform::JsonWithComments::parse (*text) : juce::var();
    const auto library = settings.isObject() ? settings.getProperty ("library_folder", {}).toString() : juce::String();

    return library.startsWithChar ('/') ? juce::File (library) : juce::File();
}

/** What the repair may open for the requester: the program's own folders,
    with the facts of this machine. */
Quelm::RepairTargetPolicy repairPolicy (uid_t requester)
{
    juce::Array<juce::File> roots;

    for (auto& candidate : getPresetFolderCandidates())
        roots.add (juce::File (candidate.path));

    return Quelm::RepairTargetPolicy (Quelm::RepairTargetPolicy::factsOfThisSystem (requester,
        platform::Locations::userHome(), platform::Locations::commonDocuments(), Quelm::SharedFolder::getPath(), roots));
}

/** Every family's library folder that a settings file worthy of trust names
    and that the requester owns, unless it is a folder of the system or lies
    where the requester's folders do not. */
juce::Array<juce::File> repairableLibraryFolders (const Quelm::RepairTargetPolicy& policy, uid_t requester)
{
    juce::Array<juce::File> folders;

    // Reached, listed and read without following links: nothing outside is even opened.
    const auto shared = platform::FolderHandle::openWithoutLinks (Quelm::SharedFolder::getPath().getFullPathName(), requester);

    for (const auto& [entry, name] : Quelm::EntryName::listIn (shared))
    {
        const auto family = S_ISDIR (entry.info.st_mode) ? shared.openFolderWithoutLinks (name) : platform::FolderHandle();
        const auto library = family.isValid() ? trustedLibraryFolder (family, requester) : juce::File();

        if (library == juce::File())
            continue;

        // The owner as the repair will find it: reached the same way.
        const auto opened = platform::FolderHandle::openWithoutLinks (library.getFullPathName(), requester);
        const auto why = policy.whyNotALibraryFolder (library,
            opened.isValid() ? std::optional<uid_t> (opened.status().st_uid) : std::nullopt);

        if (why.isNotEmpty())
            Quelm::Logging::logMessage ("Not repairing the library folder " + library.getFullPathName().quoted() + " that "
                                            + (family.getPath() + "/settings.json").quoted() + " names: " + why,
                Quelm::LogLevel::error);
        else
            folders.add (library);
    }

    return folders;
}

/** What a repair run is asked to open, and the folder of the program's that holds it. */
struct RepairRequest
{
    juce::File target;
    Quelm::RepairTargetPolicy::Verdict verdict;
};

RepairRequest findRepairRequest (const juce::StringArray& parameters, uid_t requester)
{
    const auto index = parameters.indexOf (fixFileAccessFlag);
    const auto value = index >= 0 ? parameters[index + 1] : juce::String();

    const auto refuse = [&value] (const juce::String& why)
    {
        Quelm::Logging::logMessage ("Not fixing file access of " + value.quoted() + ": " + why, Quelm::LogLevel::error);
        return RepairRequest();
    };

    if (! value.startsWithChar ('/'))
        return refuse ("not an absolute path");

    const juce::File target (value);
    const auto policy = repairPolicy (requester);
    const auto verdict = policy.judge (target, repairableLibraryFolders (policy, requester));

    if (! verdict.isAccepted())
        return refuse (verdict.why);

    // Every name on the way is opened without following a link, through
    // folders that only root or the user can change.
    juce::String whyNot;

    if (! platform::FolderHandle::openWithoutLinks (target.getFullPathName(), requester, &whyNot).isValid())
        return refuse ("not a folder reached without links through folders only root or the user can change: " + whyNot);

    return { target, verdict };
}
} // namespace

//==============================================================================
ArdenoApplication::ArdenoApplication() = default;
ArdenoApplication::~ArdenoApplication() = default;

void ArdenoApplication::initialise (const juce::String&)
{
    const auto parameters = getCommandLineParameterArray();
    watchInterrupts (MainComponent::parseCommandLine (parameters).unattended);

    // Root's part of a batch of file operations, started by a running
    // instance: it does the batch and ends, as the repair run below does.
    if (int exitCode = 0; ElevatedOperations::handleStartupArguments (parameters, exitCode))
    {
        setApplicationReturnValue (exitCode);
        quit();
        return;
    }

    // Root's run of the installer, started by a running instance: it
    // becomes the installer it judged, or ends saying why not.
    if (int exitCode = 0; ProductManager::StartInstallerJob::handleStartupArguments (parameters, exitCode))
    {
        setApplicationReturnValue (exitCode);
        quit();
        return;
    }

    if (parameters.contains (fixFileAccessFlag))
    {
        // A repair run, started with administrator rights by a running
        // instance: it opens the folder and ends, whether or not another
        // instance holds the lock, so no window ever runs as administrator.
        // The launcher cleared the environment and made the user root: the
        // user who asked and the root folder come from pkexec and the
        // account database, never from what the asking user passed.
        platform::PortSettings::applyElevatedStartArguments (parameters);
        setApplicationReturnValue (repairFileAccess (parameters) ? 0 : 1);
        quit();
        return;
    }

    const auto commandLineRequest = MainComponent::parseCommandLine (parameters);

    if (commandLineRequest.unattended)
    {
        if (commandLineRequest.usageError.isNotEmpty())
        {
            Quelm::Logging::logMessage ("Wrong usage: " + commandLineRequest.usageError
                                            + ". Use --install_all --username NAME --password PASSWORD, or "
                                              "--install_all alone for the stored sign-in",
                Quelm::LogLevel::error);
            setApplicationReturnValue (2);
            quit();
            return;
        }

        // Nobody watches this run: whatever would ask for administrator
        // rights fails instead of waiting at a dialog.
        platform::AuthorizationLauncher::setPromptsAllowed (false);
    }

    Quelm::openSharedFolder (Quelm::SharedFolder::getPath());

    // JUCE 7 keeps a fixed list of image formats, so WebP joins the port's own list.
    platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat> (80.0f));

    juce::String whyHomeRefused;

    // The whole home, once: nothing of it is read or written by name later,
    // so another user's entry anywhere in it ends the start here, named.
    home = Quelm::HomeFolders::open (&whyHomeRefused);

    juce::String whyLockFailed;

    if (! home.isValid() || ! instanceLock.enter (&whyHomeRefused, &whyLockFailed))
    {
        // Not a second instance: nothing of this user's may go where the home is.
        if (whyHomeRefused.isNotEmpty())
        {
            // The reason may say of the home, or of a folder in it, what this
            // line says: the folder is named, the words are said once.
            const auto homeName = platform::Locations::userHome().getFullPathName().quoted();
            auto why = whyHomeRefused;

            if (const auto named = why.upToFirstOccurrenceOf (" cannot be used: ", false, false);
                named != why && named.isQuotedString())
                why = (named == homeName ? juce::String() : named + ": ")
                      + why.fromFirstOccurrenceOf (" cannot be used: ", false, false);

            Quelm::Logging::logMessage ("The home folder " + homeName + " cannot be used, so Quelm Ardeno does not start: " + why,
                Quelm::LogLevel::error);
            setApplicationReturnValue (1);
            quit();
            return;
        }

        // Nobody holds the lock, so no instance runs: the window and the
        // script both learn why this one cannot start.
        if (whyLockFailed.isNotEmpty())
        {
            Quelm::Logging::logMessage ("Quelm Ardeno cannot start: its instance lock cannot be taken, because "
                                            + whyLockFailed,
                Quelm::LogLevel::error);
            setApplicationReturnValue (1);
            quit();
            return;
        }

        // A window's second start only brings nothing; a script must learn
        // that this run installed nothing.
        if (commandLineRequest.unattended)
        {
            Quelm::Logging::logMessage ("Unattended install: another instance of Quelm Ardeno is running; nothing "
                                        "was installed. Run again when it has ended",
                Quelm::LogLevel::error);
            setApplicationReturnValue (1);
        }

        quit();
        return;
    }

    lockHeld = true;

    const auto name = getApplicationName() + " " + getApplicationVersion();

    if (platform::DesktopSession::isDisplayAvailable())
    {
        // Only a window draws: its typefaces (and the scan of the system's
        // fonts that loading one sets off) are no cost of a windowless run.
        lookAndFeel = std::make_unique<GUI_LookAndFeel>();
        mainWindow = std::make_unique<MainWindow> (name, *lookAndFeel, home.applicationData);
    }
    else if (commandLineRequest.unattended)
    {
        platform::DesktopSession::makeHeadlessDesktop();
        openSettings (windowlessSettings, home.applicationData);
        windowlessContent = std::make_unique<MainComponent> (windowlessSettings, home.applicationData, parameters);
    }
    else
    {
        Quelm::Logging::logMessage ("No display to open the window on. Without one, only an unattended install "
                                    "runs: --install_all --username NAME --password PASSWORD",
            Quelm::LogLevel::error);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    for (auto& line : getStartLines())
        Quelm::Logging::logMessage (line, Quelm::LogLevel::info);
}

void ArdenoApplication::shutdown()
{
    // The run has decided, but the handler stays until the verdict and the
    // log are out: a signal now only makes the exit code its own.
    platform::RaceSteps::reach ("shutdown", "begun");

    std::optional<MainComponent::Verdict> verdict;

    if (const auto* content = getMainComponent())
        verdict = content->getVerdict();

    mainWindow = nullptr;

    if (windowlessContent != nullptr)
    {
        windowlessContent = nullptr;
        windowlessSettings.save();
    }

    lookAndFeel = nullptr;

    // A script reads the last line: the unattended run's verdict follows
    // whatever its transfers, checks and notices said as they ended.
    if (verdict.has_value())
    {
        platform::RaceSteps::reach ("shutdown", "verdict");
        Quelm::Logging::logMessage (verdict->text, verdict->level);
    }

    // Last: every thread that logs has ended with the window and its content.
    Quelm::Logging::deleteInstance();
    platform::RaceSteps::reach ("shutdown", "log-closed");

    if (lockHeld)
    {
        instanceLock.exit();
        lockHeld = false;
    }

    // From here a signal has its default effect, which a shell reports with
    // the same code as the one set here for a signal that came before.
    if (interruptSignals != nullptr)
    {
        if (const auto signal = interruptSignals->endHandling(); signal != 0)
            setApplicationReturnValue (platform::InterruptSignals::exitCodeFor (signal));

        interruptSignals = nullptr;
    }
}

void ArdenoApplication::watchInterrupts (bool unattended)
{
    if (! unattended)
    {
        platform::InterruptSignals::release();
        return;
    }

    // Until the run has decided, whatever ends it has not installed everything.
    setApplicationReturnValue (1);

    interruptSignals = std::make_unique<platform::InterruptSignals> ([this] (int signal)
        {
            interrupted (signal);
        });
}

void ArdenoApplication::interrupted (int signal)
{
    // A run that has decided, and is on its way out, keeps its verdict; the
    // signal's exit code is set as it ends.
    if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        return;

    const auto line = "Unattended install: interrupted by " + platform::InterruptSignals::nameOf (signal)
                      + "; stopping what was under way, the rest is not installed";
    const auto exitCode = platform::InterruptSignals::exitCodeFor (signal);

    if (auto* content = getMainComponent())
    {
        content->failUnattended (line, exitCode);
        return;
    }

    Quelm::Logging::logMessage (line, Quelm::LogLevel::error);
    setApplicationReturnValue (exitCode);
    quit();
}

void ArdenoApplication::systemRequestedQuit()
{
    if (auto* content = getMainComponent(); content != nullptr && content->isBusy())
        content->askUserToQuit();
    else
        quit();
}

MainComponent* ArdenoApplication::getMainComponent() const
{
    if (mainWindow != nullptr)
        return dynamic_cast<MainComponent*> (mainWindow->getContentComponent());

    return windowlessContent.get();
}

//==============================================================================
juce::File ArdenoApplication::findFixFileAccessTarget (const juce::StringArray& parameters)
{
    return findRepairRequest (parameters, requestingUser()).target;
}

bool ArdenoApplication::repairFileAccess (const juce::StringArray& parameters)
{
    const auto requester = requestingUser();
    const auto request = findRepairRequest (parameters, requester);

    if (request.target == juce::File())
        return false;

    // Walked to again, never reopened by its name: what changed since the
    // check can make the repair fail, not lead it elsewhere.
    using Area = Quelm::RepairTargetPolicy::Area;
    const auto& verdict = request.verdict;
    juce::String whyNot;

    if (verdict.area == Area::sharedFolder ? Quelm::openSharedFolderWithoutLinks (verdict.folder, requester, &whyNot)
                                           : Quelm::fixFileAccessWithoutLinks (verdict.folder, request.target, requester,
                                               verdict.area == Area::contentRoot, &whyNot))
        return true;

    Quelm::Logging::logMessage ("Not fixing file access of " + request.target.getFullPathName().quoted() + ": " + whyNot,
        Quelm::LogLevel::error);
    return false;
}

juce::StringArray ArdenoApplication::getStartLines()
{
    const auto uptime = juce::RelativeTime::milliseconds (Quelm::getMillisecondsSinceBoot());

    return { "Quelm Ardeno 3.1.11 (" + Quelm::getCurlVersionString() + ")",
        juce::Time::getCurrentTime().toString (true, false, true, false),
        "Computer Name: " + juce::SystemStats::getComputerName(),
        "Uptime: " + uptime.getDescription ("0") };
}

void ArdenoApplication::openSettings (Quelm::JsonFile& settings)
{
    // The user's own: nobody else reads what the program keeps there.
    openSettings (settings, platform::UsersFolder::openPrivate (applicationDataFolder(), 0700));
}

void ArdenoApplication::openSettings (Quelm::JsonFile& settings, const platform::FolderHandle& dataFolder)
{
    settings.setFile (applicationDataFolder().getChildFile ("settings.json"), Quelm::JsonFile::Storage::inFolder (dataFolder));

    if (! settings.get<bool> ("/movedUserContent", false))
    {
        mergeUserContentFolders();
        settings.set ("/movedUserContent", true);
        settings.save();
    }
}

void ArdenoApplication::mergeUserContentFolders()
{
    const auto dataFolder = applicationDataFolder();

    if (! dataFolder.isAChildOf (platform::Locations::userHome()))
        return;

    for (auto& userFolder : Quelm::EntryName::findBelow (dataFolder, false, juce::File::findDirectories))
    {
        if (userFolder.getFileName().length() != 32)
            continue;

        for (auto& source : Quelm::EntryName::findBelow (userFolder, true, juce::File::findFiles))
        {
            const auto target = dataFolder.getChildFile (source.getRelativePathFrom (userFolder));
            const auto describe = source.getFullPathName() + " to " + target.getFullPathName();

            if (target.existsAsFile() && source.getLastModificationTime() <= target.getLastModificationTime())
            {
                Quelm::Logging::logMessage ("No need to copy " + describe, Quelm::LogLevel::info);
                continue;
            }

            // Written by descriptor, through folders of the user's own below the home.
            const auto folder = platform::UsersFolder::openInHome (
                target.getParentDirectory().getRelativePathFrom (platform::Locations::userHome()), 0755);
            juce::MemoryBlock bytes;

            if (folder.isValid() && source.loadFileAsData (bytes)
                && platform::ReplacementFile::replaceContent (folder, target.getFileName(), bytes.getData(), bytes.getSize(), 0644))
                Quelm::Logging::logMessage ("Copy " + describe, Quelm::LogLevel::info);
            else
                Quelm::Logging::logMessage ("Copy failed " + describe, Quelm::LogLevel::error);
        }
    }
}

int ArdenoApplication::findBytes (const juce::uint8* buffer, int bufferLength, const juce::uint8* pattern, int patternLength)
{
    if (bufferLength < patternLength)
        return -1;

    if (patternLength == 0)
        return 0;

    if (patternLength < 0)
        return -1;

    for (int i = 0; i <= bufferLength - patternLength; ++i)
        if (std::memcmp (buffer + i, pattern, (size_t) patternLength) == 0)
            return i;

    return -1;
}
