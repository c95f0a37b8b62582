#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"

#include <climits>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    juce::String loginName()
    {
        // An instance started with administrator rights runs as root but
        // works in the folders of the user who started it.
        if (const auto user = PortSettings::getUserName(); user.isNotEmpty())
            return user;

        // Background jobs ask for folders too, so the reentrant form.
        struct passwd entry
        {
        };
        struct passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r (::getuid(), &entry, buffer, sizeof (buffer), &found) == 0
            && found != nullptr && found->pw_name != nullptr && *found->pw_name != 0)
            return juce::String::fromUTF8 (found->pw_name);
        return "user" + juce::String ((int) ::getuid());
    }
} // namespace

juce::File Locations::system (const juce::String& macAbsolutePath)
{
    auto relative = macAbsolutePath.trimCharactersAtStart ("/");
    const auto root = PortSettings::getRoot();
    return relative.isEmpty() ? root : root.getChildFile (relative);
}

juce::File Locations::userHome()
{
    return system ("/Users/" + loginName());
}

juce::File Locations::userLibrary()
{
    return userHome().getChildFile ("Library");
}

juce::File Locations::userDesktop()
{
    return userHome().getChildFile ("Desktop");
}

juce::File Locations::commonDocuments()
{
    return system ("/Users/Shared");
}

juce::File Locations::sharedApplicationSupport()
{
    return system ("/Library/Application Support");
}

juce::File Locations::temporaryFolder()
{
    // Made and closed by descriptor when the home is the user's to trust;
    // otherwise nothing is done there (the start has refused the home).
    const auto folder = userLibrary().getChildFile ("Caches").getChildFile ("Quelm Ardeno");
    UsersFolder::openPrivate (folder, 0700);
    return folder;
}

juce::File Locations::createPrivateTemporaryFolder()
{
    // mkdtemp creates the folder with mode 0700 atomically, so nobody else can
    // place or swap a file in it between our write and root's read.
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto pattern = base.getChildFile ("quelm-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

juce::File Locations::crashReportFolder()
{
    return userLibrary().getChildFile ("Logs/DiagnosticReports");
}

std::optional<juce::File> Locations::runningProgramByKernel()
{
    std::string target (PATH_MAX, '\0');
    const auto length = ::readlink ("/proc/self/exe", target.data(), target.size());

    if (length <= 0 || (size_t) length >= target.size())
        return {};

    target.resize ((size_t) length);

    // A program file that was replaced while running is named with this mark.
    constexpr std::string_view deletedMark (" (deleted)");
    if (target.size() > deletedMark.size()
        && std::string_view (target).substr (target.size() - deletedMark.size()) == deletedMark
        && ::access (target.c_str(), F_OK) != 0)
        target.resize (target.size() - deletedMark.size());

    const auto path = Quelm::UntrustedText::fromUtf8 (target);

    if (! path.has_value() || ! juce::File::isAbsolutePath (*path))
        return {};

    return juce::File (*path);
}

juce::File Locations::runningProgram()
{
    // JUCE builds this path from argv[0] and the working folder of the moment,
    // which is wrong once the program was started by a relative path or
    // through PATH and the working folder is another.
    return runningProgramByKernel().value_or (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

} // namespace platform
