#include "platform/Locations.h"
#include "platform/PortSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    juce::String loginName()
    {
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

    juce::File ensurePrivateFolder (const juce::File& folder)
    {
        if (! folder.isDirectory())
            folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        return folder;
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
    return ensurePrivateFolder (userLibrary().getChildFile ("Caches").getChildFile ("Quelm Ardeno"));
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

juce::File Locations::systemInstaller()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("quelm-installer");
}

} // namespace platform
