// Stand-in for the system installer of macOS, with the same command line:
//
//     quelm-installer -pkg PACKAGE [-applyChoiceChangesXML CHOICES] -target /
//
// "/" is the folder that stands in for the machine's root (QUELM_ROOT); any
// other folder is taken as the root itself. The transcript goes to standard
// output and ends in "The install was successful." only after a complete
// installation. A second mode makes packages for tests and the demo:
//
//     quelm-installer --make-package OUT --name NAME --version VERSION
//                     --formats au,vst2,vst3,aax,clap [--plugins A,B] [--binary-size BYTES]

#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "platform/UntrustedText.h"

#include <iostream>
#include <string_view>
#include <sys/stat.h>

namespace
{
constexpr int exitSuccess = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

int usage (const juce::String& problem)
{
    std::cerr << "quelm-installer: " << problem << "\n"
              << "usage: quelm-installer -pkg PACKAGE [-applyChoiceChangesXML CHOICES] -target /\n"
              << "       quelm-installer --make-package OUT --name NAME --version VERSION\n"
              << "                       --formats au,vst2,vst3,aax,clap [--plugins A,B] [--binary-size BYTES]\n";
    return exitUsage;
}

juce::File fileFromArgument (const juce::String& argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

bool isMachineRoot (const juce::File& folder)
{
    struct stat machineRoot
    {
    }, candidate {};
    return ::stat ("/", &machineRoot) == 0
           && ::stat (folder.getFullPathName().toRawUTF8(), &candidate) == 0
           && machineRoot.st_dev == candidate.st_dev
           && machineRoot.st_ino == candidate.st_ino;
}

/** Reads "-option value" pairs; false when an option is unknown, repeated or lacks its value. */
bool readOptions (const juce::StringArray& args, const juce::StringArray& known,
    juce::StringPairArray& values, juce::String& problem)
{
    for (int i = 0; i < args.size(); i += 2)
    {
        if (! known.contains (args[i]))
        {
            problem = "unknown option " + args[i].quoted();
            return false;
        }
        if (i + 1 >= args.size())
        {
            problem = args[i] + " needs a value";
            return false;
        }
        if (values.containsKey (args[i]))
        {
            problem = args[i] + " is given twice";
            return false;
        }
        values.set (args[i], args[i + 1]);
    }
    return true;
}

int install (const juce::StringArray& args)
{
    juce::StringPairArray options;
    juce::String problem;
    if (! readOptions (args, { "-pkg", "-applyChoiceChangesXML", "-target" }, options, problem))
        return usage (problem);

    if (options["-pkg"].isEmpty() || options["-target"].isEmpty())
        return usage ("-pkg and -target are required");

    // "/" is the stand-in root that the application also uses; the machine's
    // real root is never a target, however it is spelt.
    auto target = fileFromArgument (options["-target"]);
    if (isMachineRoot (target))
        target = platform::Locations::system ("/");

    const auto choices = options.containsKey ("-applyChoiceChangesXML")
                             ? fileFromArgument (options["-applyChoiceChangesXML"])
                             : juce::File();

    const auto succeeded = platform::InstallerPackage::run (
        fileFromArgument (options["-pkg"]), choices, target,
        [] (const juce::String& line)
        {
            std::cout << "installer: " << line << std::endl;
            if (line.startsWith ("Error - "))
                std::cerr << "installer: " << line << std::endl;
        });

    return succeeded ? exitSuccess : exitFailed;
}

int makePackage (const juce::StringArray& args)
{
    juce::StringPairArray options;
    juce::String problem;
    if (! readOptions (args, { "--make-package", "--name", "--version", "--formats", "--plugins", "--binary-size" },
            options, problem))
        return usage (problem);

    for (const auto* required : { "--make-package", "--name", "--version", "--formats" })
        if (options[required].isEmpty())
            return usage (juce::String (required) + " is required");

    auto pluginNames = juce::StringArray::fromTokens (options.getValue ("--plugins", options["--name"]), ",", "");
    pluginNames.trim();
    pluginNames.removeEmptyStrings();

    constexpr juce::int64 largestBinary = 1 << 30;
    const auto binarySize = Quelm::UntrustedText::toWholeNumber (options.getValue ("--binary-size", "4096"), 0, largestBinary);
    if (! binarySize.has_value())
        return usage ("--binary-size takes a number of bytes up to 1 GB");

    platform::InstallerPackage::Builder builder (options["--name"], options["--version"]);

    for (auto format : juce::StringArray::fromTokens (options["--formats"], ",", ""))
    {
        format = format.trim();
        if (format.isNotEmpty() && ! builder.addPluginFormat (format, pluginNames, (size_t) *binarySize))
            return usage ("unknown plug-in format " + format.quoted());
    }

    const auto output = fileFromArgument (options["--make-package"]);
    if (auto result = builder.writeTo (output); result.failed())
    {
        std::cerr << "quelm-installer: " << result.getErrorMessage() << std::endl;
        return exitFailed;
    }

    std::cout << output.getFullPathName() << std::endl;
    return exitSuccess;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        const auto argument = Quelm::UntrustedText::fromUtf8 (std::string_view (argv[i]));
        if (! argument.has_value())
            return usage ("argument " + juce::String (i) + " is not UTF-8 text");
        args.add (*argument);
    }

    if (args.isEmpty())
        return usage ("nothing to do");

    return args[0] == "--make-package" ? makePackage (args) : install (args);
}
