#include "platform/ProgramForRoot.h"

#include "platform/Descriptor.h"
#include "platform/Locations.h"
#include "platform/RaceSteps.h"
#include "platform/TrustRule.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{

namespace
{
    juce::String whose (const struct stat& info)
    {
        const auto name = TrustRule::loginNameOf (info.st_uid);
        return name.isNotEmpty() ? name : "user " + juce::String ((int) info.st_uid);
    }

    juce::String untrusted (const juce::String& entry, int fd, const struct stat& info, uid_t requester)
    {
        const auto why = TrustRule::whyNotTrusted (fd, requester);
        return why.isEmpty() ? juce::String() : entry.quoted() + " (owner " + whose (info) + "): " + why;
    }

    /** Why a program file is not one that root may run for the user; empty when it is. */
    juce::String judgedFile (const juce::String& entry, int fd, const struct stat& info, uid_t requester)
    {
        if (! S_ISREG (info.st_mode))
            return entry.quoted() + " is no plain file";
        return untrusted (entry, fd, info, requester);
    }

    /** The folder that holds the program, reached from "/" folder by folder,
        each by descriptor and never through a link, so that what is judged
        is what root goes through; its path through 'reached'. Invalid, with
        the reason naming the entry, when one of them is not trusted. */
    Descriptor openProgramFolder (const juce::File& program, uid_t requester, juce::String& reached, juce::String& why)
    {
        const auto path = program.getFullPathName();

        if (! path.startsWithChar ('/'))
        {
            why = path.quoted() + " is not an absolute path";
            return {};
        }

        // On the way, a sticky folder of root's or the requester's (such as
        // /tmp) keeps what others put in it apart: the next entry is judged
        // on its own. The program's own folder must be trusted, or another
        // user could add an installer beside it.
        const auto judge = [&] (int fd, const juce::String& entry, bool onTheWay) -> juce::String
        {
            struct stat info
            {
            };
            if (::fstat (fd, &info) != 0)
                return entry.quoted() + ": " + juce::String (std::strerror (errno));
            if (onTheWay && TrustRule::keepsEntriesForTheirOwners (fd, requester))
                return {};
            return untrusted (entry, fd, info, requester);
        };

        Descriptor folder (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        reached = "/";

        if (! folder.isValid())
        {
            why = "\"/\": " + juce::String (std::strerror (errno));
            return {};
        }

        auto names = juce::StringArray::fromTokens (path.substring (1), "/", {});
        names.removeEmptyStrings();

        if (names.isEmpty())
        {
            why = path.quoted() + " is no program";
            return {};
        }

        names.remove (names.size() - 1);

        if (why = judge (folder.get(), reached, ! names.isEmpty()); why.isNotEmpty())
            return {};

        for (int i = 0; i < names.size(); ++i)
        {
            const auto& name = names.getReference (i);
            reached = juce::File (reached).getChildFile (name).getFullPathName();
            Descriptor next (::openat (folder.get(), name.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (! next.isValid())
            {
                why = (errno == ENOTDIR || errno == ELOOP) ? reached.quoted() + " is no folder but a link or file"
                                                           : reached.quoted() + ": " + juce::String (std::strerror (errno));
                return {};
            }

            if (why = judge (next.get(), reached, i + 1 < names.size()); why.isNotEmpty())
                return {};

            folder = std::move (next);
        }

        return folder;
    }

    /** Marks every descriptor from 3 on close-on-exec, as listed in
        /proc/self/fd; why not, when one of them or the list cannot be. Read
        with getdents on an open descriptor (its own is skipped): nothing is
        allocated on the way to the run. */
    juce::String markDescriptorsCloseOnExec()
    {
        const Descriptor listing (::open ("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (! listing.isValid())
            return "/proc/self/fd cannot be read: " + juce::String (std::strerror (errno));

        alignas (struct dirent64) char entries[4096];

        for (;;)
        {
            const auto got = ::getdents64 (listing.get(), entries, sizeof (entries));

            if (got < 0)
                return "/proc/self/fd cannot be read: " + juce::String (std::strerror (errno));

            if (got == 0)
                return {};

            for (ssize_t offset = 0; offset < got;)
            {
                const auto* entry = reinterpret_cast<const struct dirent64*> (entries + offset);
                offset += entry->d_reclen;

                int fd = 0;
                bool number = entry->d_name[0] != 0;

                for (const char* c = entry->d_name; number && *c != 0; ++c)
                {
                    number = *c >= '0' && *c <= '9' && fd < 100000000;
                    fd = fd * 10 + (*c - '0');
                }

                if (! number || fd < 3 || fd == listing.get())
                    continue;

                const int flags = ::fcntl (fd, F_GETFD);

                // Closed since it was listed: nothing of it reaches the run.
                if (flags < 0 && errno == EBADF)
                    continue;

                if (flags < 0 || ((flags & FD_CLOEXEC) == 0 && ::fcntl (fd, F_SETFD, flags | FD_CLOEXEC) != 0))
                    return "descriptor " + juce::String (fd) + " cannot be closed on the run: "
                           + juce::String (std::strerror (errno));
            }
        }
    }
} // namespace

std::optional<juce::File> ProgramForRoot::find (uid_t requester, juce::String* whyNot)
{
    // Never a path guessed from argv[0] and the working folder: root would
    // run whatever another user put there.
    const auto program = Locations::runningProgramByKernel();

    juce::String reason = program.has_value() ? ProgramForRoot::whyNot (*program, requester)
                                              : juce::String ("the running program cannot be read from /proc/self/exe");

    if (whyNot != nullptr)
        *whyNot = reason;

    if (reason.isNotEmpty())
        return {};

    return program;
}

juce::String ProgramForRoot::whyNot (const juce::File& program, uid_t requester)
{
    juce::String why, reached;
    const auto folder = openProgramFolder (program, requester, reached, why);

    if (! folder.isValid())
        return why;

    for (const auto& name : { program.getFileName(), juce::String (installerName) })
    {
        const auto entry = juce::File (reached).getChildFile (name).getFullPathName();
        struct stat info
        {
        };

        const Descriptor file (::openat (folder.get(), name.toRawUTF8(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (! file.isValid() || ::fstat (file.get(), &info) != 0)
        {
            // No installer beside the program is nothing root could be made
            // to run: the folder that would hold one was judged above.
            if (errno == ENOENT && name != program.getFileName())
                continue;
            return entry.quoted() + ": " + juce::String (std::strerror (errno));
        }

        if (auto reason = judgedFile (entry, file.get(), info, requester); reason.isNotEmpty())
            return reason;
    }

    return {};
}

Descriptor ProgramForRoot::openInstaller (const juce::File& program, uid_t requester, juce::String* whyNot)
{
    juce::String why, reached;
    auto folder = openProgramFolder (program, requester, reached, why);
    Descriptor installer;

    if (folder.isValid())
    {
        const auto entry = juce::File (reached).getChildFile (installerName).getFullPathName();
        RaceSteps::reach ("root-installer-before-open", entry);

        // O_PATH: nothing of the file is read and no device or FIFO is
        // woken; with O_NOFOLLOW a link is opened itself, and refused below.
        installer = Descriptor (::openat (folder.get(), installerName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info
        {
        };

        if (! installer.isValid() || ::fstat (installer.get(), &info) != 0)
            why = entry.quoted() + ": " + juce::String (std::strerror (errno));
        else
            why = judgedFile (entry, installer.get(), info, requester);

        if (why.isNotEmpty())
            installer = Descriptor();
    }

    if (whyNot != nullptr)
        *whyNot = why;

    return installer;
}

juce::String ProgramForRoot::execute (const Descriptor& program, const juce::StringArray& arguments)
{
    if (! program.isValid() || arguments.isEmpty())
        return "nothing to run";

    std::vector<std::string> words;
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    // The program starts as any other would: no signal held back, SIGPIPE
    // not ignored, and no descriptor of this process but the three standard
    // ones (the one it is run from is close-on-exec too: an ELF program does
    // not need it open, only a script would).
    sigset_t none;
    sigemptyset (&none);
    ::pthread_sigmask (SIG_SETMASK, &none, nullptr);
    ::signal (SIGPIPE, SIG_DFL);
    // Kernels before 5.11 know no close_range (ENOSYS): the list of
    // descriptors does it one by one, and when neither can, nothing runs.
    if (::close_range (3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    {
        const auto closeRangeError = juce::String (std::strerror (errno));

        if (const auto why = markDescriptorsCloseOnExec(); why.isNotEmpty())
            return "this process's descriptors cannot be kept from it (close_range: " + closeRangeError + "; " + why + ")";
    }

    ::execveat (program.get(), "", argv.data(), environ, AT_EMPTY_PATH);
    return juce::String (std::strerror (errno));
}

} // namespace platform
