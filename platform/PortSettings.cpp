/*
 * Holds the port's settings in one process-wide record guarded by one mutex. The first getter or
 * effective setter to reach the record fills it from the environment; after that the environment
 * is not read into it again, and setters overwrite single fields. Getters return copies, so no
 * caller holds a reference once the lock is released. A process started with elevated rights calls
 * applyElevatedStartArguments to set the user, and through pkexec the root as well, before other
 * code asks for paths.
 */
#include "platform/PortSettings.h"

#include "platform/AuthorizationLauncher.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>

namespace platform
{

namespace
{
    struct Values
    {
        juce::File root;
        juce::String contentServerUrl;
        juce::String accountServerUrl;
        juce::File extraCaFile;
        juce::String macOSVersion;
        juce::String userName;
    };

    const char* const userArgument = "--quelmUser";
    const char* const defaultRootBelowHome = ".local/share/quelm-ardeno/root";

    // Separators, "." and ".." are turned away because a path built with them could lead somewhere
    // other than one folder directly below its parent.
    bool isFolderName (const juce::String& name)
    {
        return name.isNotEmpty() && name.length() <= 255 && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
               && ! name.containsChar (0);
    }

    // Empty parts fail, so "26.0" passes while "26." and "26..1" do not. Nine digits at most keep
    // each number within a 32-bit int.
    bool isVersionNumber (const juce::String& text)
    {
        const auto numbers = juce::StringArray::fromTokens (text, ".", {});

        if (numbers.isEmpty() || numbers.size() > 4)
            return false;

        for (const auto& number : numbers)
            if (number.isEmpty() || number.length() > 9 || ! number.containsOnly ("0123456789"))
                return false;

        return true;
    }

    juce::String fromEnvironment (const char* name)
    {
        if (const char* value = std::getenv (name))
            return juce::String::fromUTF8 (value);
        return {};
    }

    /** A path from the environment as the shell would take it: a relative
        one against the working directory. None when the variable is empty. */
    juce::File pathFromEnvironment (const char* name)
    {
        const auto path = fromEnvironment (name);

        if (path.isEmpty())
            return {};

        // getChildFile returns an absolute path as it stands, so only relative ones are joined to
        // the working directory.
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    juce::String withoutTrailingSlash (juce::String url)
    {
        // Loops because several slashes may trail; a text of slashes alone ends up empty.
        while (url.endsWithChar ('/'))
            url = url.dropLastCharacters (1);
        return url;
    }

    std::mutex& valuesLock()
    {
        static std::mutex lock;
        return lock;
    }

    // The caller must hold valuesLock for as long as it uses the reference. The initialiser runs
    // with that lock held, so it must not call the public getters or setters: the mutex is not
    // recursive and they would deadlock.
    Values& values()
    {
        static Values v = []
        {
            Values initial;
            const auto root = pathFromEnvironment ("QUELM_ROOT");
            initial.root = root != juce::File() ? root
                                                : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                      .getChildFile (defaultRootBelowHome);

            initial.contentServerUrl = withoutTrailingSlash (fromEnvironment ("QUELM_SERVER_URL"));
            if (initial.contentServerUrl.isEmpty())
                initial.contentServerUrl = "https://127.0.0.1:8443";

            // Comes after the content address is settled, since that is the fallback. The fallback
            // is a copy made once: a later setContentServerUrl leaves the account address as it
            // was.
            initial.accountServerUrl = withoutTrailingSlash (fromEnvironment ("QUELM_ACCOUNT_URL"));
            if (initial.accountServerUrl.isEmpty())
                initial.accountServerUrl = initial.contentServerUrl;

            initial.extraCaFile = pathFromEnvironment ("QUELM_EXTRA_CA");

            const auto macOSVersion = fromEnvironment ("QUELM_MACOS_VERSION").trim();
            // A malformed version such as "26.x" gives the default instead of being stored.
            initial.macOSVersion = isVersionNumber (macOSVersion) ? macOSVersion : juce::String (PortSettings::defaultMacOSVersion);
            return initial;
        }();
        return v;
    }
} // namespace

juce::File PortSettings::getRoot()
{
    std::lock_guard<std::mutex> guard (valuesLock());
    return values().root;
}

void PortSettings::setRoot (const juce::File& newRoot)
{
    std::lock_guard<std::mutex> guard (valuesLock());
    // If this is the first access, values() reads the environment before the assignment, so the
    // new root still wins over QUELM_ROOT.
    values().root = newRoot;
}

juce::String PortSettings::getContentServerUrl()
{
    std::lock_guard<std::mutex> guard (valuesLock());
    return values().contentServerUrl;
}

void PortSettings::setContentServerUrl (const juce::String& url)
{
    std::lock_guard<std::mutex> guard (valuesLock());
    values().contentServerUrl = withoutTrailingSlash (url);
}

juce::String PortSettings::getAccountServerUrl()
{
    std::lock_guard<std::mutex> guard (valuesLock());
    return values().accountServerUrl;
}

void PortSettings::setAccountServerUrl (const juce::String& url)
{
    std::lock_guard<std::mutex> guard (valuesLock());
    values().accountServerUrl = withoutTrailingSlash (url);
}

juce::File PortSettings::getExtraCaFile()
{
    std::lock_guard<std::mutex> guard (valuesLock());
    return values().extraCaFile;
}

void PortSettings::setExtraCaFile (const juce::File& pemFile)
{
    std::lock_guard<std::mutex> guard (valuesLock());
    values().extraCaFile = pemFile;
}

juce::String PortSettings::getMacOSVersion()
{
    std::lock_guard<std::mutex> guard (valuesLock());
    return values().macOSVersion;
}

void PortSettings::setMacOSVersion (const juce::String& version)
{
    if (! isVersionNumber (version))
        return;

    std::lock_guard<std::mutex> guard (valuesLock());
    values().macOSVersion = version;
}

juce::String PortSettings::getUserName()
{
    std::lock_guard<std::mutex> guard (valuesLock());
    return values().userName;
}

void PortSettings::setUserName (const juce::String& name)
{
    // An empty name passes on purpose: it restores the default, the user the process runs as. A
    // refused name leaves the previous one in place.
    if (name.isNotEmpty() && ! isFolderName (name))
        return;

    std::lock_guard<std::mutex> guard (valuesLock());
    values().userName = name;
}

juce::StringArray PortSettings::getElevatedStartArguments (const juce::String& loginName)
{
    // The flag and the name must stay adjacent and in this order, because
    // applyElevatedStartArguments takes the element after the flag.
    return { userArgument, loginName };
}

void PortSettings::applyElevatedStartArguments (const juce::StringArray& arguments)
{
    const auto valueOf = [&arguments] (const char* name)
    {
        const auto index = arguments.indexOf (name);
        // When the flag is the last argument, the index past the end yields an empty string, which
        // counts as no user given.
        return index >= 0 ? arguments[index + 1] : juce::String();
    };

    // The root folder is never an argument: whoever asks could name one in
    // which root's own folders stand where the program's are. pkexec clears
    // the environment, so its run takes the default below the requester's
    // home from the account database; QUELM_ROOT counts only when root set
    // it for a start of its own.
    if (const auto requester = AuthorizationLauncher::getPkexecUser())
    {
        // An id without an account entry changes neither user nor root, and the arguments are not
        // consulted then either, as they belong to the outer else.
        if (const auto* account = ::getpwuid (*requester))
        {
            setUserName (juce::String::fromUTF8 (account->pw_name));

            // The home must be absolute for juce::File; with /home/ana the root becomes
            // /home/ana/.local/share/quelm-ardeno/root.
            if (fromEnvironment ("QUELM_ROOT").isEmpty() && account->pw_dir != nullptr
                && account->pw_dir[0] == '/')
                setRoot (juce::File (juce::String::fromUTF8 (account->pw_dir)).getChildFile (defaultRootBelowHome));
        }
    }
    else if (const auto user = valueOf (userArgument); user.isNotEmpty())
    {
        // The name still has to pass isFolderName, so "../x" is ignored; the root is left alone on
        // this path.
        setUserName (user);
    }
}

} // namespace platform
