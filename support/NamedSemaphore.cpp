#include "support/NamedSemaphore.h"
#include "platform/Locations.h"
#include "support/Logging.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    const char* const lockSuffix = ".pid_lock";

    bool isUsableName (const juce::String& name)
    {
        return name.isNotEmpty() && ! name.containsAnyOf ("/") && ! name.containsChar (0)
               && name.getNumBytesAsUTF8() <= 200;
    }

    std::string semaphoreName (const juce::String& name)
    {
        return "/" + name.toStdString();
    }

    /** A lock file of exactly this name: the name, a dot, 32 hexadecimal
        digits and the suffix. Another name that merely starts the same way
        ("Quelm_Ardeno2") is not ours to clean up. */
    bool isLockFileOf (const juce::File& file, const juce::String& name)
    {
        const auto fileName = file.getFileName();
        if (! fileName.startsWith (name + ".") || ! fileName.endsWith (lockSuffix))
            return false;

        const auto id = fileName.substring (name.length() + 1, fileName.length() - (int) std::strlen (lockSuffix));
        return id.length() == 32 && id.containsOnly ("0123456789abcdefABCDEF");
    }

    bool holderIsAlive (const juce::File& lockFile)
    {
        const auto text = lockFile.loadFileAsString().trim();
        if (text.isEmpty() || text.length() > 10 || ! text.containsOnly ("0123456789"))
            return false;

        const auto pid = text.getLargeIntValue();
        if (pid <= 0 || pid > INT_MAX)
            return false; // 0 or less would ask about whole process groups

        // EPERM: the process exists but belongs to someone else.
        return ::kill ((pid_t) pid, 0) == 0 || errno == EPERM;
    }

    /** The lock files of other users lie in their own temporary folders, out
        of sight: whether one of their processes holds the semaphore cannot
        be told, so a semaphore another user made is never ours to remove. */
    bool madeByAnotherUser (const juce::String& name)
    {
        struct stat info
        {
        };

        // glibc keeps a named semaphore as this file.
        return ::stat (("/dev/shm/sem." + name).toRawUTF8(), &info) == 0 && info.st_uid != ::geteuid();
    }
} // namespace

NamedSemaphore::NamedSemaphore (juce::String name)
{
    if (! isUsableName (name))
    {
        Logging::logMessage ("Invalid semaphore name: " + name, LogLevel::error);
        return;
    }

    removeStaleLocks (name);

    lockFile = platform::Locations::temporaryFolder()
                   .getChildFile (name + "." + juce::Uuid().toString() + lockSuffix);
    if (! lockFile.replaceWithText (juce::String ((int) ::getpid()), false, false, nullptr))
        Logging::logMessage ("Cannot write lock file " + lockFile.getFullPathName(), LogLevel::error);

    semaphore = ::sem_open (semaphoreName (name).c_str(), O_CREAT, 0777, 1);
    if (semaphore == SEM_FAILED)
        Logging::logMessage ("Cannot open semaphore " + name + ": " + juce::String (std::strerror (errno)),
            LogLevel::error);
}

NamedSemaphore::~NamedSemaphore()
{
    if (lockFile != juce::File())
        lockFile.deleteFile();

    if (semaphore != SEM_FAILED)
        ::sem_close (semaphore);
}

void NamedSemaphore::wait()
{
    if (semaphore == SEM_FAILED)
        return;

    while (::sem_wait (semaphore) != 0 && errno == EINTR)
    {
    }
}

bool NamedSemaphore::tryWait()
{
    return semaphore != SEM_FAILED && ::sem_trywait (semaphore) == 0;
}

void NamedSemaphore::post()
{
    if (semaphore != SEM_FAILED)
        ::sem_post (semaphore);
}

void NamedSemaphore::removeStaleLocks (const juce::String& name)
{
    juce::Array<juce::File> lockFiles;
    for (const auto& file : platform::Locations::temporaryFolder()
                                .findChildFiles (juce::File::findFiles, false, juce::String ("*") + lockSuffix))
        if (isLockFileOf (file, name))
            lockFiles.add (file);

    if (madeByAnotherUser (name))
        return;

    if (lockFiles.isEmpty())
    {
        ::sem_unlink (semaphoreName (name).c_str());
        return;
    }

    // Only the files of gone holders are removed, and the semaphore is started
    // afresh only when no holder is left: a live holder keeps both its lock
    // file and the semaphore it may be holding.
    bool anyAlive = false;
    for (const auto& file : lockFiles)
    {
        if (holderIsAlive (file))
            anyAlive = true;
        else
            file.deleteFile();
    }

    if (! anyAlive)
        ::sem_unlink (semaphoreName (name).c_str());
}

} // namespace Quelm
