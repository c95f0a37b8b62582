/*
 * Replaces the whole content of a text file. Files below the home go through UsersFolder and
 * ReplacementFile::replaceContent, with no other way tried. Elsewhere replaceAtomically writes a
 * replacement and commits it, and overwriteInPlace is used just when that reports notPossible.
 */
#include "platform/FileReplacement.h"

#include "platform/Locations.h"
#include "platform/ReplacementFile.h"
#include "platform/UsersFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    // The two failures differ in what may follow: after notPossible the caller overwrites in
    // place, after failed it stops, since a write that just failed, on a full disk for example,
    // could then ruin the old content too.
    enum class Outcome
    {
        written,
        failed,
        notPossible
    };

    Outcome replaceAtomically (const juce::File& target, const char* data, size_t size)
    {
        struct stat old
        {
        };
        const bool existed = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0;

        ReplacementFile replacement (target);

        if (! replacement.create (0644))
            return Outcome::notPossible;

        if (existed)
        {
            // Settings shared by all users must stay readable and writable
            // for them after the replacement.
            const auto fd = replacement.getDescriptor();

            // The owner is set before the mode because a change of owner can clear the set-user-ID
            // and set-group-ID bits. A refusal is accepted, as ordinary users may not give files
            // away.
            if (::fchown (fd, old.st_uid, old.st_gid) != 0)
            {
            }
            ::fchmod (fd, old.st_mode & 07777);
        }

        if (! (replacement.write (data, size) && replacement.sync()))
            return Outcome::failed;

        return replacement.commit() ? Outcome::written : Outcome::notPossible;
    }

    bool overwriteInPlace (const juce::File& target, const char* data, size_t size)
    {
        target.create();

        juce::FileOutputStream out (target, 16384);

        if (out.failedToOpen())
            return false;

        // JUCE opens an existing file at its end, so writing starts over at 0. Putting 3 bytes
        // over 10 leaves 7 old ones, which truncate then cuts off.
        out.setPosition (0);
        const bool ok = out.write (data, size);
        out.flush();

        return ok && out.truncate().wasOk() && out.getStatus().wasOk();
    }
} // namespace

bool overwriteFileWithText (const juce::File& file, const juce::String& text)
{
    if (file == juce::File())
        return false;

    // Below the home, by descriptor through folders of the user's own alone.
    if (const auto home = Locations::userHome(); file.isAChildOf (home))
    {
        const auto parent = file.getParentDirectory();
        const auto folder = UsersFolder::openInHome (parent == home ? juce::String() : parent.getRelativePathFrom (home), 0700);
        const auto name = file.getFileName();

        if (! folder.isValid())
            return false;

        const auto existing = folder.statOf (name);
        // An existing plain file with mode 0640 keeps 0640; a new name, or a link there, gets
        // 0600.
        const auto mode = existing.has_value() && S_ISREG (existing->st_mode) ? (mode_t) (existing->st_mode & 0777) : (mode_t) 0600;
        const auto bytes = text.toStdString();
        return ReplacementFile::replaceContent (folder, name, bytes.data(), bytes.size(), mode);
    }

    auto target = file;

    // A rename onto the link's own path would replace the link, so the work moves to its target
    // first.
    if (target.isSymbolicLink())
        target = target.getLinkedTarget();

    if (target.isDirectory())
        return false;

    target.getParentDirectory().createDirectory();

    const char* data = text.toRawUTF8();
    const size_t size = text.getNumBytesAsUTF8();

    switch (replaceAtomically (target, data, size))
    {
        case Outcome::written: return true;
        case Outcome::failed: return false;
        case Outcome::notPossible: break;
    }

    return overwriteInPlace (target, data, size);
}

} // namespace platform
