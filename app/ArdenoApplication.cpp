#include "app/ArdenoApplication.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/views/GUI_LookAndFeel.h"
#include "net/CurlRequests.h"
#include "platform/AuthorizationLauncher.h"
#include "platform/DesktopSession.h"
#include "platform/ImageFormats.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/gin/WEBPImageFormat.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"

#include <climits>
#include <cstdlib>

namespace
{
const char* const fixFileAccessFlag = "--fixFileAccess";

juce::File sharedFolder()
{
    return platform::Locations::commonDocuments().getChildFile ("Quelm");
}

/** The folders a permission repair may open: the maker's shared folder, the
    default content root and every family's library folder. */
juce::Array<juce::File> repairableFolders()
{
    juce::Array<juce::File> folders { sharedFolder() };

    for (auto& candidate : getPresetFolderCandidates())
        folders.add (juce::File (candidate.path));

    for (auto& familyFolder : sharedFolder().findChildFiles (juce::File::findDirectories, false, "*",
             juce::File::FollowSymlinks::no))
    {
        const Quelm::JsonFile familySettings (familyFolder.getChildFile ("settings.json"));
        const auto library = familySettings.get<juce::String> ("/library_folder", {});

        if (juce::File::isAbsolutePath (library))
            folders.add (juce::File (library));
    }

    return folders;
}

/** The path with every link resolved; empty when it does not exist. */
juce::String resolvedPath (const juce::File& file)
{
    char resolved[PATH_MAX];

    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::String::fromUTF8 (resolved);
}

bool isInsideOrSame (const juce::String& path, const juce::String& folder)
{
    return folder.isNotEmpty() && (path == folder || path.startsWith (folder.trimCharactersAtEnd ("/") + "/"));
}
} // namespace

//==============================================================================
ArdenoApplication::ArdenoApplication() = default;
ArdenoApplication::~ArdenoApplication() = default;

void ArdenoApplication::initialise (const juce::String& commandLine)
{
    watchInterrupts (MainComponent::parseCommandLine (getCommandLineParameterArray()).unattended);

    if (ElevatedOperations::handleStartupArguments (commandLine) || ElevatedSession::handleStartupArguments (commandLine))
    {
        quit();
        return;
    }

    const auto parameters = getCommandLineParameterArray();

    if (parameters.contains (fixFileAccessFlag))
    {
        // A repair run, started with administrator rights by a running
        // instance: it opens the folder and ends, whether or not another
        // instance holds the lock, so no window ever runs as administrator.
        // The launcher cleared the environment and made the user root: the
        // arguments bring back the root folder and the user's folders.
        platform::PortSettings::applyElevatedStartArguments (parameters);
        const auto target = findFixFileAccessTarget (parameters);

        if (target != juce::File())
            Quelm::fixFileAccess (target, true, 10);

        setApplicationReturnValue (target != juce::File() ? 0 : 1);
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

    if (! Quelm::hasOpenPermissions (sharedFolder()))
        Quelm::fixFileAccess (sharedFolder(), true, 10);

    // JUCE 7 keeps a fixed list of image formats, so WebP joins the port's own list.
    platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat> (80.0f));

    if (! instanceLock.enter())
    {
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
        mainWindow = std::make_unique<MainWindow> (name, *lookAndFeel);
    }
    else if (commandLineRequest.unattended)
    {
        platform::DesktopSession::makeHeadlessDesktop();
        openSettings (windowlessSettings);
        windowlessContent = std::make_unique<MainComponent> (windowlessSettings, parameters);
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
    // On its way out, the run has decided: a signal now has its default effect.
    interruptSignals = nullptr;

    mainWindow = nullptr;

    if (windowlessContent != nullptr)
    {
        windowlessContent = nullptr;
        windowlessSettings.save();
    }

    lookAndFeel = nullptr;

    // Last: every thread that logs has ended with the window and its content.
    Quelm::Logging::deleteInstance();

    if (lockHeld)
    {
        instanceLock.exit();
        lockHeld = false;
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
    // A run that has decided, and is on its way out, keeps its exit code.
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
    const auto index = parameters.indexOf (fixFileAccessFlag);
    const auto value = index >= 0 ? parameters[index + 1] : juce::String();

    const auto refuse = [&value] (const juce::String& why)
    {
        Quelm::Logging::logMessage ("Not fixing file access of " + value.quoted() + ": " + why, Quelm::LogLevel::error);
        return juce::File();
    };

    if (! juce::File::isAbsolutePath (value))
        return refuse ("not an absolute path");

    const juce::File folder (value);
    const auto resolved = resolvedPath (folder);

    // Compared with the path as given, so that no link anywhere on the way
    // can send the repair somewhere else.
    if (resolved.isEmpty() || resolved != folder.getFullPathName() || ! folder.isDirectory())
        return refuse ("not a folder reached without links");

    for (auto& allowed : repairableFolders())
        if (isInsideOrSame (resolved, resolvedPath (allowed)))
            return folder;

    return refuse ("not inside the shared folder or a content folder");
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
    const auto dataFolder = applicationDataFolder();
    dataFolder.createDirectory();

    settings.setFile (dataFolder.getChildFile ("settings.json"));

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

    for (auto& userFolder : dataFolder.findChildFiles (juce::File::findDirectories, false, "*",
             juce::File::FollowSymlinks::no))
    {
        if (userFolder.getFileName().length() != 32)
            continue;

        for (auto& source : userFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            const auto target = dataFolder.getChildFile (source.getRelativePathFrom (userFolder));
            target.getParentDirectory().createDirectory();

            const auto describe = source.getFullPathName() + " to " + target.getFullPathName();

            if (target.existsAsFile() && source.getLastModificationTime() <= target.getLastModificationTime())
            {
                Quelm::Logging::logMessage ("No need to copy " + describe, Quelm::LogLevel::info);
                continue;
            }

            if (source.copyFileTo (target))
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
