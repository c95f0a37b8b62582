#include "platform/ProgramForRoot.h"

#include "platform/Descriptor.h"
#include "platform/Locations.h"
#include "platform/TrustRule.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const auto path = program.getFullPathName();

    if (! path.startsWithChar ('/'))
        return path.quoted() + " is not an absolute path";

    // Folder by folder from "/", each by descriptor and never through a link,
    // so that what is judged is what root would go through.
    Descriptor folder (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    juce::String reached ("/");

    // On the way, a sticky folder of root's or the requester's (such as
    // /tmp) keeps what others put in it apart: the next entry is judged on
    // its own. The program's own folder must be trusted, or another user
    // could add an installer beside it.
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

    if (! folder.isValid())
        return "\"/\": " + juce::String (std::strerror (errno));

    auto names = juce::StringArray::fromTokens (path.substring (1), "/", {});
    names.removeEmptyStrings();

    if (names.isEmpty())
        return path.quoted() + " is no program";

    const auto programName = names[names.size() - 1];
    names.remove (names.size() - 1);

    if (auto why = judge (folder.get(), reached, ! names.isEmpty()); why.isNotEmpty())
        return why;

    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names.getReference (i);
        reached = juce::File (reached).getChildFile (name).getFullPathName();
        Descriptor next (::openat (folder.get(), name.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! next.isValid())
        {
            if (errno == ENOTDIR || errno == ELOOP)
                return reached.quoted() + " is no folder but a link or file";

            return reached.quoted() + ": " + juce::String (std::strerror (errno));
        }

        if (auto why = judge (next.get(), reached, i + 1 < names.size()); why.isNotEmpty())
            return why;

        folder = std::move (next);
    }

    for (const auto& name : { programName, juce::String (installerName) })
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
            if (errno == ENOENT && name != programName)
                continue;
            return entry.quoted() + ": " + juce::String (std::strerror (errno));
        }

        if (! S_ISREG (info.st_mode))
            return entry.quoted() + " is no plain file";

        if (auto why = untrusted (entry, file.get(), info, requester); why.isNotEmpty())
            return why;
    }

    return {};
}

} // namespace platform
