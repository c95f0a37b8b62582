#include "products/UserFolderMove.h"

#include "platform/FileSystemInfo.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "platform/UsersFolder.h"
#include "products/CleanupPelorinContentJob.h"
#include "support/EntryName.h"
#include "support/FileTree.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool lstatOf (const juce::File& entry, struct stat& info)
{
    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0;
}

/** Every entry below the folder that is not a folder (files, links and
    anything else), at every depth; links are never followed. */
juce::Array<juce::File> entriesBelow (const juce::File& folder)
{
    juce::Array<juce::File> entries;
    struct stat info;

    for (const auto& entry : Quelm::EntryName::findBelow (folder, true, juce::File::findFilesAndDirectories))
        if (lstatOf (entry, info) && ! S_ISDIR (info.st_mode))
            entries.add (entry);

    return entries;
}

/** Two files with the same bytes, or two links to the same place. Two
    names of one file are not two files: counting the one as already there
    would delete the other, and with it the only copy. */
bool isSameEntry (const juce::File& a, const juce::File& b)
{
    struct stat infoA, infoB;

    if (! lstatOf (a, infoA) || ! lstatOf (b, infoB))
        return false;

    if (infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino)
        return false;

    if (S_ISREG (infoA.st_mode) && S_ISREG (infoB.st_mode))
        return isSameFileContent (a, b);

    return S_ISLNK (infoA.st_mode) && S_ISLNK (infoB.st_mode)
           && a.getNativeLinkedTarget() == b.getNativeLinkedTarget();
}

/** Where a copy across drives is written until it is whole. */
juce::File partialCopyOf (const juce::File& destination)
{
    return destination.getSiblingFile ("." + destination.getFileName() + ".quelm-partial");
}

/** Whether the entry is the user's, or root's, to move. */
bool isOwnEntry (const juce::File& entry)
{
    struct stat info;
    return lstatOf (entry, info) && platform::TrustRule::isOwnedBy (info, ::geteuid());
}

/** Moves the entry to the free name, both folders reached by descriptor
    (never through another user's link; a missing folder made with the
    mode of the one it leaves, never open to others' writes). Across drives
    the copy is made beside it and renamed once whole; a copy that an
    interrupted run left there is made again. */
bool moveEntry (const juce::File& source, const juce::File& destination)
{
    juce::String why;
    const auto from = platform::FolderHandle::open (source.getParentDirectory().getFullPathName(), ::geteuid(), &why);
    const auto to = from.isValid() ? platform::FolderHandle::create (destination.getParentDirectory().getFullPathName(),
                        from.status().st_mode & 0755, ::geteuid(), &why)
                                   : platform::FolderHandle();
    const auto name = source.getFileName();
    const auto newName = destination.getFileName();
    const auto info = from.isValid() ? from.statOf (name) : std::nullopt;

    if (! to.isValid() || ! info.has_value() || ! platform::TrustRule::isOwnedBy (*info, ::geteuid()))
    {
        Quelm::Logging::logMessage ("User folder: not moving " + Quelm::quotedForLog (source.getFullPathName()) + ": "
                                        + (to.isValid() ? juce::String ("it is not the user's") : why),
            Quelm::LogLevel::error);
        return false;
    }

    if (to.status().st_dev == info->st_dev)
        return Quelm::FileTree::moveWithoutReplacing (from, name, to, newName) == Quelm::FileTree::MoveResult::moved;

    const auto partial = partialCopyOf (destination).getFileName();
    to.removeTree (partial);

    if (Quelm::FileTree::copy (from, name, to, partial).failed()
        || Quelm::FileTree::moveWithoutReplacing (to, partial, to, newName) != Quelm::FileTree::MoveResult::moved)
    {
        to.removeTree (partial);
        return false;
    }

    from.removeTree (name);
    return true;
}

/** Where the entry arrives below the new folder: its own place, or the first
    free bracket-numbered name beside it when something else is there. */
juce::File placeFor (const juce::File& entry, const juce::File& from, const juce::File& to)
{
    const auto destination = to.getChildFile (entry.getRelativePathFrom (from));
    return Quelm::FileTree::isTaken (destination) ? destination.getNonexistentSibling (true) : destination;
}

void logLeft (const juce::File& entry)
{
    Quelm::Logging::logMessage ("User folder: left " + Quelm::quotedForLog (entry.getFullPathName()) + ": it belongs to another user",
        Quelm::LogLevel::warning);
}

juce::String describeFailure (const juce::File& entry, const juce::File& to)
{
    return entry.getFullPathName() + " could not be moved to " + to.getFullPathName();
}

void removeIfEmptied (const juce::File& folder)
{
    // A link is not a folder of the root: what it leads to is not cleared.
    // Reached by descriptor, another user's entries stay.
    const auto handle = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid());
    struct stat info;

    if (! handle.isValid() || ! lstatOf (folder, info) || ! S_ISDIR (info.st_mode))
        return;

    for (const auto& [child, name] : Quelm::EntryName::listIn (handle))
        if (! S_ISDIR (child.info.st_mode) && (name.equalsIgnoreCase (".DS_Store") || name.equalsIgnoreCase ("thumbs.db")))
            handle.remove (name);

    Quelm::FileTree::removeEntry (folder, ::geteuid());
}

juce::var folderRecord (const UserFolderMove::Folders& folders)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("family", folders.family);
    object->setProperty ("from", folders.from.getFullPathName());
    object->setProperty ("to", folders.to.getFullPathName());
    return object;
}

/** A family whose files leave a folder of their own: through links the
    two folders may be one, whose files would then count as redundant. */
bool hasFilesToMove (const UserFolderMove::Folders& moving)
{
    return moving.from != juce::File() && moving.to != juce::File() && moving.from.isDirectory()
           && Quelm::FileTree::placementOf (moving.to, moving.from) != Quelm::FileTree::Placement::same;
}

/** The first folder below the family's new folder that leads, through a
    link, into a folder that files leave; empty when there is none. Files
    arriving there would land on themselves or on their neighbours. */
juce::File folderLeadingIntoSource (const UserFolderMove::Folders& moving, const std::vector<UserFolderMove::Folders>& folders)
{
    std::set<juce::String> checked;

    for (const auto& entry : entriesBelow (moving.from))
    {
        const auto folder = moving.to.getChildFile (entry.getParentDirectory().getRelativePathFrom (moving.from));

        if (! checked.insert (folder.getFullPathName()).second)
            continue;

        for (const auto& other : folders)
        {
            if (other.from == juce::File() || ! other.from.isDirectory())
                continue;

            const auto placement = Quelm::FileTree::placementOf (folder, other.from);

            if (placement == Quelm::FileTree::Placement::same || placement == Quelm::FileTree::Placement::inside)
                return folder;
        }
    }

    return {};
}

juce::File fileFromRecord (const juce::var& value)
{
    const auto path = value.toString();
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

//==============================================================================
void clearEmptiedFolders (const juce::File& root)
{
    const auto found = Quelm::EntryName::findBelow (root, true, juce::File::findDirectories);

    for (int i = found.size(); --i >= 0;)
        removeIfEmptied (found.getReference (i));

    removeIfEmptied (root);
}

//==============================================================================
UserFolderMove::UserFolderMove (const juce::File& recordFile, const juce::File& oldRootFolder, const juce::File& newRootFolder,
    std::vector<Folders> foldersToMove, const platform::FolderHandle* heldFolder)
    : record (recordFile), oldRoot (oldRootFolder), newRoot (newRootFolder), folders (std::move (foldersToMove)),
      recordFolder (heldFolder != nullptr ? std::make_shared<const platform::FolderHandle> (heldFolder->duplicate()) : nullptr)
{
}

std::unique_ptr<Quelm::JsonFile> UserFolderMove::openRecord (const juce::File& recordFile,
    const std::shared_ptr<const platform::FolderHandle>& folder)
{
    // The program's own record: one that cannot be read is dropped, never kept.
    auto storage = folder != nullptr ? Quelm::JsonFile::Storage::inFolder (*folder) : Quelm::JsonFile::Storage::plain();
    storage.replacesWhatItCannotRead = true;
    return std::make_unique<Quelm::JsonFile> (recordFile, std::move (storage));
}

void UserFolderMove::removeRecord (const juce::File& recordFile, const std::shared_ptr<const platform::FolderHandle>& folder)
{
    if (folder == nullptr)
        platform::UsersFolder::removeOwnFile (recordFile);
    else if (folder->statOf (recordFile.getFileName()).has_value())
        folder->remove (recordFile.getFileName());
}

juce::String UserFolderMove::prepare()
{
    // Into or around a folder that is being emptied, the files would move
    // into themselves, or the folder they arrive in would be cleared.
    if (oldRoot != juce::File() && oldRoot.isDirectory())
    {
        const auto placement = Quelm::FileTree::placementOf (newRoot, oldRoot);

        if (placement == Quelm::FileTree::Placement::inside)
            return "Destination folder can not be inside source folder.";

        if (placement == Quelm::FileTree::Placement::around)
            return "Destination folder can not contain the source folder.";
    }

    for (const auto& moving : folders)
    {
        for (const auto& other : folders)
        {
            if (other.from == juce::File() || ! other.from.isDirectory())
                continue;

            switch (Quelm::FileTree::placementOf (moving.to, other.from))
            {
                case Quelm::FileTree::Placement::inside:
                    return "Destination folder can not be inside source folder.";
                case Quelm::FileTree::Placement::around:
                    return "Destination folder can not contain the source folder.";
                case Quelm::FileTree::Placement::same:
                    if (&moving != &other)
                        return "Destination folder can not contain the source folder.";
                    break;
                case Quelm::FileTree::Placement::apart:
                    break;
            }
        }
    }

    for (const auto& moving : folders)
    {
        if (! hasFilesToMove (moving))
            continue;

        if (const auto folder = folderLeadingIntoSource (moving, folders); folder != juce::File())
            return "Destination folder can not be inside source folder: " + folder.getFullPathName() + " leads into "
                   + Quelm::FileTree::resolved (folder).getFullPathName() + ".";
    }

    juce::String refusal;

    for (const auto& moving : folders)
    {
        auto missing = moving.to;

        while (! missing.getParentDirectory().isDirectory() && missing.getParentDirectory() != missing)
            missing = missing.getParentDirectory();

        if (! moving.to.isDirectory())
        {
            Quelm::SharedFolder::makeUserFolder (moving.to);

            if (missing.isDirectory())
                madeFolders.add (missing);
        }

        if (! Quelm::isFolderWritable (moving.to))
        {
            refusal = "Unable to set user folder to: '" + newRoot.getFullPathName() + "'. Unable to write to folder.";
            break;
        }
    }

    // A rename on one drive needs no room; everything else is copied.
    if (refusal.isEmpty())
    {
        const auto device = platform::FileSystemInfo::volumeOf (newRoot);
        juce::int64 needed = 0;
        struct stat info;

        for (const auto& moving : folders)
            if (hasFilesToMove (moving))
                for (const auto& entry : entriesBelow (moving.from))
                    if (lstatOf (entry, info) && device != (juce::uint64) info.st_dev)
                        needed += (juce::int64) info.st_size;

        const auto space = platform::FileSystemInfo::spaceOf (newRoot);

        if (needed > 0 && (! space || space->free < needed))
            refusal = "The destination drive does not have enough free space for the user folder.";
    }

    if (refusal.isNotEmpty())
    {
        for (int i = madeFolders.size(); --i >= 0;)
            clearEmptiedFolders (madeFolders.getReference (i));

        madeFolders.clear();
    }

    return refusal;
}

juce::Result UserFolderMove::run()
{
    if (! save (false))
    {
        undo ({});
        return juce::Result::fail ("Unable to move the user folder: " + record.getFullPathName() + " cannot be written.");
    }

    juce::Array<Moved> moved;
    juce::Array<juce::File> redundant;

    for (const auto& moving : folders)
    {
        if (! hasFilesToMove (moving))
            continue;

        for (const auto& entry : entriesBelow (moving.from))
        {
            const auto destination = moving.to.getChildFile (entry.getRelativePathFrom (moving.from));

            if (! isOwnEntry (entry))
            {
                logLeft (entry);
                continue;
            }

            // Only once every file has arrived: until then it is what an undo keeps.
            if (isSameEntry (entry, destination))
            {
                redundant.add (entry);
                continue;
            }

            const auto place = placeFor (entry, moving.from, moving.to);

            if (! moveEntry (entry, place))
            {
                const auto failure = describeFailure (entry, moving.to);
                Quelm::Logging::logMessage ("User folder: " + failure + "; moving the files back", Quelm::LogLevel::error);
                undo (moved);
                forget();
                return juce::Result::fail ("Failed to move user folder: " + failure + ". The user folder stays at "
                                           + oldRoot.getFullPathName() + ".");
            }

            moved.add ({ entry, place });
        }
    }

    for (const auto& entry : redundant)
        Quelm::FileTree::removeEntry (entry, ::geteuid());

    save (true);
    return juce::Result::ok();
}

void UserFolderMove::undo (const juce::Array<Moved>& moved)
{
    for (int i = moved.size(); --i >= 0;)
    {
        const auto& [from, to] = moved.getReference (i);

        if (! moveEntry (to, from))
            Quelm::Logging::logMessage ("User folder: could not put " + to.getFullPathName() + " back to " + from.getFullPathName(),
                Quelm::LogLevel::error);
    }

    for (int i = madeFolders.size(); --i >= 0;)
        clearEmptiedFolders (madeFolders.getReference (i));
}

juce::Result UserFolderMove::finish()
{
    juce::StringArray failures;

    for (const auto& moving : folders)
    {
        if (! hasFilesToMove (moving))
            continue;

        for (const auto& entry : entriesBelow (moving.from))
        {
            const auto destination = moving.to.getChildFile (entry.getRelativePathFrom (moving.from));

            if (! isOwnEntry (entry))
            {
                logLeft (entry);
                continue;
            }

            // A copy to another drive that the crash cut short.
            Quelm::FileTree::removeEntry (partialCopyOf (destination), ::geteuid());

            if (isSameEntry (entry, destination))
                Quelm::FileTree::removeEntry (entry, ::geteuid());
            else if (! moveEntry (entry, placeFor (entry, moving.from, moving.to)))
                failures.add (describeFailure (entry, moving.to));
        }
    }

    for (const auto& failure : failures)
        Quelm::Logging::logMessage ("User folder: " + failure, Quelm::LogLevel::error);

    if (! failures.isEmpty())
        return juce::Result::fail ("The user folder could not be moved completely to " + newRoot.getFullPathName() + ": "
                                   + failures[0] + ". What stays is moved at the next start.");

    save (true);
    return juce::Result::ok();
}

//==============================================================================
bool UserFolderMove::save (bool finished) const
{
    juce::Array<juce::var> list;

    for (const auto& moving : folders)
        list.add (folderRecord (moving));

    const auto file = openRecord (record, recordFolder);
    file->clear();
    file->set ("/from", oldRoot.getFullPathName());
    file->set ("/to", newRoot.getFullPathName());
    file->set ("/finished", finished);
    file->set ("/families", juce::var (list));
    return file->save();
}

std::optional<UserFolderMove> UserFolderMove::load (const juce::File& record, bool& finished,
    const platform::FolderHandle* heldFolder)
{
    const auto folder = heldFolder != nullptr ? std::make_shared<const platform::FolderHandle> (heldFolder->duplicate()) : nullptr;

    // Looked at, not followed: the held folder's entry itself.
    if (folder != nullptr ? ! folder->statOf (record.getFileName()).has_value() : ! record.existsAsFile())
        return std::nullopt;

    const auto recordFile = openRecord (record, folder);
    const auto& file = *recordFile;
    const auto to = fileFromRecord (file.get<juce::var> ("/to", {}));

    // A record that names no new root cannot be finished: it is dropped.
    if (to == juce::File())
    {
        Quelm::Logging::logMessage ("User folder: ignoring the unreadable move record " + record.getFullPathName(),
            Quelm::LogLevel::warning);
        removeRecord (record, folder);
        return std::nullopt;
    }

    std::vector<Folders> folders;

    const auto families = file.get<juce::var> ("/families", {});

    if (const auto* list = families.getArray())
        for (const auto& item : *list)
            if (const auto family = item["family"].toString(); family.isNotEmpty())
                folders.push_back ({ family, fileFromRecord (item["from"]), fileFromRecord (item["to"]) });

    finished = file.get<bool> ("/finished", false);
    return UserFolderMove (record, fileFromRecord (file.get<juce::var> ("/from", {})), to, std::move (folders), heldFolder);
}

void UserFolderMove::forget() const
{
    removeRecord (record, recordFolder);
}
