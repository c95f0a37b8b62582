#include "products/StartInstallerJob.h"

#include "platform/AuthorizationLauncher.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/ProgramForRoot.h"
#include "platform/PropertyList.h"
#include "platform/RaceSteps.h"
#include "platform/UntrustedText.h"
#include "products/ProductListData.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/SharedJsonFile.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <iostream>
#include <unistd.h>

namespace
{
void logError (const juce::String& text) { Quelm::Logging::logMessage (text, Quelm::LogLevel::error); }

juce::String quoted (const juce::File& file)
{
    return ElevatedOperations::quoteForShell (file.getFullPathName());
}

/** The formats the product has and the user switched off, in choices-file order. */
juce::StringArray formatsSwitchedOff (const ProductData& data, const ProductManager::PluginFormats& formats)
{
    juce::StringArray names;

    if (data.HAS_VST2 && ! formats.vst2)
        names.add ("vst2");
    if (data.HAS_VST3 && ! formats.vst3)
        names.add ("vst3");
    if (data.HAS_AU && ! formats.au)
        names.add ("au");
    if (data.HAS_AAX && ! formats.aax)
        names.add ("aax");

    return names;
}
} // namespace

//==============================================================================
ProductManager::StartInstallerJob::StartInstallerJob (ProductManager& managerToUse, int id, const juce::String& path)
    : juce::ThreadPoolJob ("StartInstallerJob"),
      manager (managerToUse),
      productId (id),
      packagePath (path)
{
}

ProductManager::StartInstallerJob::~StartInstallerJob()
{
    manager.installers.release (productId);

    // The pool has let go of the job by now, so whoever waits for the
    // installers to end (the unattended install) can tell that they have.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        manager.sendStateUpdate (productId);
}

juce::ThreadPoolJob::JobStatus ProductManager::StartInstallerJob::runJob()
{
    if (! manager.hasProduct (productId))
    {
        logError ("Invalid product id: " + juce::String (productId));
        return jobHasFinished;
    }

    // The record is only read once the catalogue is built; copies keep this
    // thread away from what the message thread may change meanwhile.
    const auto data = manager.getProduct (productId).data;
    const auto formats = manager.pluginFormats;
    const auto label = getInstallerLabel (data);

    if (manager.isPluginRunning (data.FAMILY))
    {
        manager.sendError (label + " is currently running. Please exit your DAW before installing.");
        requestVerification (true);
        return jobHasFinished;
    }

    manager.sendActionMessage ("install:start:" + label);

    bool installed = false;

    // The choices file and the transcript live in a folder that only this user
    // can enter, so nobody can swap them between our write and root's read.
    if (const auto workFolder = platform::Locations::createPrivateTemporaryFolder(); workFolder.isDirectory())
    {
        const juce::File packageFile (packagePath);
        juce::File choicesFile;
        const auto options = writeChoicesFile (data, formats, packageFile, workFolder, choicesFile);

        installed = runInstaller (packageFile, options, workFolder);

        choicesFile.deleteFile();
        workFolder.deleteRecursively();
    }
    else
    {
        logError ("Could not create a private temporary folder for the installer of " + label);
    }

    manager.sendActionMessage ("install:finished");

    if (installed)
    {
        saveInstalledVersion (data, &manager);

        manager.moveUserContent (productId);
        manager.mergeContentFolders (productId);
        manager.migrateFxPresets (productId);
        manager.migrateTranceGatePresets (productId);
    }
    else
    {
        requestVerification (true);
        manager.sendError (label + " failed to install.");
    }

    // The product's state follows what was really installed.
    if (! shouldExit())
        requestVerification (false);

    return jobHasFinished;
}

void ProductManager::StartInstallerJob::requestVerification (bool deep)
{
    // The installer may be done before the product's download job has ended;
    // the check then waits for the download's end.
    manager.verifyAfterDownloads (productId, deep);
}

//==============================================================================
juce::String ProductManager::StartInstallerJob::getInstallerLabel (const ProductData& data)
{
    return data.DISPLAY_NAME.trimCharactersAtEnd ("0123456789") + " " + data.VERSION;
}

juce::String ProductManager::StartInstallerJob::createChoicesXml (const ProductData& data, const PluginFormats& formats)
{
    const auto switchedOff = formatsSwitchedOff (data, formats);

    if (switchedOff.isEmpty())
        return {};

    juce::Array<juce::var> changes;

    for (const auto& format : switchedOff)
    {
        auto* change = new juce::DynamicObject();
        change->setProperty ("attributeSetting", false);
        change->setProperty ("choiceAttribute", "selected");
        change->setProperty ("choiceIdentifier", "choice." + format);
        changes.add (juce::var (change));
    }

    return platform::PropertyList::toXml (juce::var (changes), "\n");
}

juce::String ProductManager::StartInstallerJob::writeChoicesFile (const ProductData& data, const PluginFormats& formats,
    const juce::File& packageFile, const juce::File& folder,
    juce::File& choicesFile)
{
    const auto xml = createChoicesXml (data, formats);

    if (xml.isEmpty())
        return {};

    choicesFile = folder.getChildFile (packageFile.getFileNameWithoutExtension() + ".choices.xml");

    // A choices file that is not there makes the installer fail rather than
    // install the formats the user switched off.
    if (! choicesFile.replaceWithText (xml, false, false, "\r\n"))
        logError ("Could not write the installer choices " + choicesFile.getFullPathName());

    return "-applyChoiceChangesXML " + quoted (choicesFile);
}

juce::String ProductManager::StartInstallerJob::createInstallerScript (const juce::File& packageFile,
    const juce::String& options,
    const juce::File& outputFile)
{
    // Root runs the installer beside this program only when nobody but root
    // and this user can change either or a folder above them. Root's run
    // judges that again on the file it runs; this earlier look names the
    // entry in this user's log before anyone is asked for the password.
    juce::String whyNot;
    const auto program = platform::ProgramForRoot::find (::geteuid(), &whyNot);

    if (! program.has_value())
    {
        logError ("Refused to run the installer with administrator rights: " + whyNot);
        return {};
    }

    // The root folder is named outright: the root shell may have been started
    // with an environment that does not know this process's root.
    const auto target = platform::PortSettings::getRoot();

    for (const auto& file : { *program, packageFile, outputFile, target })
    {
        if (! ElevatedOperations::isSafePath (file.getFullPathName()))
        {
            logError ("Refused to run the installer: the path " + file.getFullPathName().quoted()
                      + " is not absolute or holds control characters");
            return {};
        }
    }

    // Root runs this program, which judges the installer beside it on the
    // opened file and runs that file: the shell never looks it up by name.
    juce::String script;
    script << "#!/bin/sh\nexec " << quoted (*program) << " " << installerStartArgument << " -pkg " << quoted (packageFile);

    if (options.isNotEmpty())
        script << " " << options;

    script << " -target " << quoted (target) << " > " << quoted (outputFile) << "\n";
    return script;
}

bool ProductManager::StartInstallerJob::runInstaller (const juce::File& packageFile, const juce::String& options,
    const juce::File& workFolder)
{
    if (! packageFile.existsAsFile())
        logError ("Installer is missing: " + packageFile.getFullPathName());

    // Made here, so the transcript that root writes into it stays this user's file.
    const auto outputFile = workFolder.getChildFile ("out.txt");
    outputFile.create();

    juce::String output;

    if (const auto script = createInstallerScript (packageFile, options, outputFile); script.isNotEmpty())
    {
        const auto result = ElevatedSession::getInstance().runScript (script);

        if (result == ElevatedSession::cancelled || result == ElevatedSession::notAuthorised)
            logError ("The installer could not run with administrator rights (result " + juce::String (result) + ")");

        output = Quelm::UntrustedText::readFile (outputFile).value_or ("(the installer's output is not UTF-8 text)");
    }

    outputFile.deleteFile();

    if (output.contains ("was successful"))
    {
        packageFile.deleteFile();
        return true;
    }

    logError (output);

    // There is no installer application here to hand the package to, so the
    // run fails and the package stays for another try.
    logError ("The package " + packageFile.getFullPathName() + " was not installed and is kept; "
                                                               "this system has no installer application to open it for the user");
    return false;
}

bool ProductManager::StartInstallerJob::handleStartupArguments (const juce::StringArray& parameters, int& exitCode)
{
    if (parameters.isEmpty() || parameters[0] != installerStartArgument)
        return false;

    exitCode = 1;

    // What root says goes to standard output, the transcript that the
    // asking user's run reads and logs.
    const auto refuse = [] (const juce::String& why)
    {
        std::cout << "Refused to run the installer with administrator rights: " << why << std::endl;
        return true;
    };

    if (parameters.size() < 2 || parameters[1] != "-pkg")
        return refuse ("the arguments are not the installer's -pkg PACKAGE ... -target FOLDER");

    // Never a path guessed from argv[0]: the installer beside this program
    // as the kernel names it, for the user who asked, as pkexec names it.
    const auto program = platform::Locations::runningProgramByKernel();
    if (! program.has_value())
        return refuse ("the running program cannot be read from /proc/self/exe");

    const auto user = platform::AuthorizationLauncher::getPkexecUser().value_or (::getuid());
    juce::String why;
    const auto installer = platform::ProgramForRoot::openInstaller (*program, user, &why);

    if (! installer.isValid())
        return refuse (why);

    juce::StringArray arguments (program->getSiblingFile (platform::ProgramForRoot::installerName).getFullPathName());
    for (int i = 1; i < parameters.size(); ++i)
        arguments.add (parameters[i]);

    platform::RaceSteps::reach ("root-installer-before-run", arguments[0]);
    return refuse ("it could not be started: " + platform::ProgramForRoot::execute (installer, arguments));
}

void ProductManager::StartInstallerJob::saveInstalledVersion (const ProductData& data, const ProductManager* manager)
{
    // The family's display name was checked when the list was read; its key
    // ("FAMILY") is the server's raw text and could lead out of the folder.
    if (! isUsableFamilyName (data.familyName))
    {
        logError ("Not saving the installed version of " + data.DISPLAY_NAME + ": unusable family name "
                  + Quelm::quotedForLog (data.familyName));
        return;
    }

    const juce::ScopedLock sl (ProductManager::getFamilySettingsLock());

    // Kept of its own, it takes the family's settings from nobody.
    if (manager != nullptr && manager->keepsFamilyRecordsOfItsOwn (data.familyName))
    {
        manager->settings.set<juce::String> (getOwnInstalledVersionKey (data.familyName), data.VERSION);

        if (! manager->settings.save())
            logError ("Could not save the installed version in " + manager->settings.getFile().getFullPathName());

        return;
    }

    // Saving makes the family's folder where it may be made.
    const auto file = ProductManager::getFamilySettingsFile (data.familyName);
    Quelm::SharedJsonFile settings (file);
    settings.set<juce::String> ("/version", data.VERSION);

    if (! settings.save())
        logError ("Could not save the installed version in " + file.getFullPathName());
}
