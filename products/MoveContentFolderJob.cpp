#include "products/MoveContentFolderJob.h"

#include "platform/FileSystemInfo.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/RaceSteps.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"
#include "support/EntryName.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Whether the user's entry moves by a rename as a whole: a folder others
    could have added to is merged instead, so that their entries stay. */
bool movesWhole (const platform::FolderHandle& folder, const char* name, const struct stat& info)
{
    if (! S_ISDIR (info.st_mode))
        return true;

    const platform::Descriptor opened (::openat (folder.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now
    {
    };

    return opened.isValid() && ::fstat (opened.get(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino
           && platform::TrustRule::isTrusted (opened.get(), folder.getUser());
}

/** Whether the name in the folder is the user's own empty folder that no
    one else can write, in a folder that keeps entries for their owners: no
    one else can have put anything in it or in its place. */
bool isOwnEmptyFolder (const platform::FolderHandle& folder, const char* name)
{
    if (! folder.keepsEntriesForTheirOwners())
        return false;

    const auto inside = folder.openFolderWithoutLinks (name);
    return inside.isValid() && inside.status().st_uid == folder.getUser()
           && platform::TrustRule::isTrusted (inside.get(), folder.getUser()) && inside.list().empty();
}

/** Whether the entry of the old folder will take an empty folder's place in
    the target rather than merge into it. */
bool replacesEmptyFolder (const platform::FolderHandle& to, const char* name, const struct stat& info)
{
    return S_ISDIR (info.st_mode) && isOwnEmptyFolder (to, name);
}

/** "/", the port's root, the user's home or the user-content root, or a
    folder that holds one of them: a library move must never take its
    content along. */
bool holdsTheUsersFolders (const juce::File& folder, const juce::File& userContentRoot)
{
    if (folder == juce::File())
        return true;

    const auto path = Quelm::FileTree::resolved (folder);

    for (const auto& kept : { platform::Locations::system ("/"), platform::Locations::userHome(),
             juce::File::getSpecialLocation (juce::File::userHomeDirectory), userContentRoot })
    {
        if (kept == juce::File())
            continue;

        const auto keptPath = Quelm::FileTree::resolved (kept);

        if (path == keptPath || keptPath.isAChildOf (path))
            return true;
    }

    return false;
}

/** Bytes of the entries below the folder (and of the entry itself, when it
    is no folder) whose place below the destination is free: what copying it
    there adds. */
juce::int64 bytesToCopy (const juce::File& entry, const juce::File& destination)
{
    struct stat info;

    if (::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    if (! S_ISDIR (info.st_mode))
        return Quelm::FileTree::isTaken (destination) ? 0 : (juce::int64) info.st_size;

    juce::int64 total = 0;

    for (const auto& below : Quelm::EntryName::findBelow (entry, true, juce::File::findFilesAndDirectories))
        if (const auto place = destination.getChildFile (below.getRelativePathFrom (entry));
            ! Quelm::FileTree::isTaken (place) && ::lstat (below.getFullPathName().toRawUTF8(), &info) == 0)
            total += (juce::int64) info.st_size;

    return total;
}

/** The top folder of a volume: one right inside "/Volumes", or one where a
    file system is mounted ("/" among them). */
bool isVolumeRoot (const juce::File& folder)
{
    const auto path = Quelm::FileTree::resolved (folder);

    if (path.getParentDirectory() == Quelm::FileTree::resolved (platform::Locations::system ("/Volumes")))
        return true;

    struct stat own, parent;

    return ::stat (path.getFullPathName().toRawUTF8(), &own) == 0
           && ::stat (path.getParentDirectory().getFullPathName().toRawUTF8(), &parent) == 0
           && (own.st_dev != parent.st_dev || own.st_ino == parent.st_ino);
}
} // namespace

//==============================================================================
bool isProtectedFolder (const juce::File& folder, const juce::File& userContentRoot)
{
    return holdsTheUsersFolders (folder, userContentRoot) || isVolumeRoot (folder);
}

juce::int64 getFileCount (const juce::File& folder)
{
    return Quelm::FileTree::countFiles (folder);
}

//==============================================================================
ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductManager& managerToUse, const juce::String& familyToMove,
    const juce::File& targetFolder, const juce::File& root)
    : CheckingPoolJob ("MoveContentFolderJob", managerToUse),
      manager (managerToUse),
      family (familyToMove),
      target (targetFolder),
      userContentRoot (root)
{
}

juce::String ProductManager::MoveContentFolderJob::getRefusal (const juce::File& source, const juce::File& target)
{
    if (source == juce::File() || target == juce::File())
        return {};

    switch (Quelm::FileTree::placementOf (target, source))
    {
        case Quelm::FileTree::Placement::same:
            return "Content folder is already in this location.";
        case Quelm::FileTree::Placement::inside:
            return "Destination folder can not be inside source folder.";
        case Quelm::FileTree::Placement::around:
            return "Destination folder can not contain the source folder.";
        case Quelm::FileTree::Placement::apart:
            break;
    }

    return {};
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    const auto source = manager.getLibraryFolderSetting (family);
    auto refusal = getRefusal (source, target);

    // Their entries would all move, and the folder would then be deleted.
    if (refusal.isEmpty() && holdsTheUsersFolders (source, userContentRoot))
        refusal = "the library folder is not a folder of its own";

    if (refusal.isNotEmpty())
    {
        Quelm::Logging::logMessage ("Not moving the content of " + family + " from " + source.getFullPathName().quoted()
                                        + " to " + target.getFullPathName().quoted() + ": " + refusal,
            Quelm::LogLevel::error);
        manager.sendTaskState (Task::moveContentFolder, State::started, 0.0f);
        finish (true);
        return jobHasFinished;
    }

    totalFiles = getFileCount (source);
    manager.sendTaskState (Task::moveContentFolder, State::started, 0.0f);

    // Whatever cannot be renamed in is copied, on any drive: the target
    // must hold it before the source lets go of anything.
    const auto space = platform::FileSystemInfo::spaceOf (target);

    if (const auto needed = bytesToCopy (source); needed > 0 && (! space || space->free < needed))
    {
        Quelm::Logging::logMessage ("Not moving the content of " + family + " to " + target.getFullPathName().quoted() + ": "
                                        + juce::String (needed) + " bytes to copy, "
                                        + juce::String (space ? space->free : 0) + " free",
            Quelm::LogLevel::error);
        finish (true, "The destination drive does not have enough free space for the content folder.");
        return jobHasFinished;
    }

    juce::String why;
    const auto from = platform::FolderHandle::open (source.getFullPathName(), ::geteuid(), &why);
    const auto to = from.isValid() ? platform::FolderHandle::open (target.getFullPathName(), ::geteuid(), &why)
                                   : platform::FolderHandle();

    if (! to.isValid())
    {
        Quelm::Logging::logMessage ("Not moving the content of " + family + " from " + source.getFullPathName().quoted()
                                        + " to " + target.getFullPathName().quoted() + ": " + why,
            Quelm::LogLevel::error);
        finish (true);
        return jobHasFinished;
    }

    bool failed = false;

    {
        ProgressThread progress (manager, target, totalFiles);
        progress.startThread (juce::Thread::Priority::low);
        failed = ! moveEntries (from, to);
        progress.stopThread (-1);
    }

    if (failed)
        restoreRenamedEntries (from, to);
    else if (! removeSource (source, from, why))
        Quelm::Logging::logMessage ("Could not delete all of the old library folder " + source.getFullPathName() + ": " + why,
            Quelm::LogLevel::warning);

    finish (failed);
    return jobHasFinished;
}

juce::int64 ProductManager::MoveContentFolderJob::bytesToCopy (const juce::File& source) const
{
    const auto device = platform::FileSystemInfo::volumeOf (target);
    const auto folder = platform::FolderHandle::open (source.getFullPathName(), ::geteuid());
    const auto to = platform::FolderHandle::open (target.getFullPathName(), ::geteuid());
    juce::int64 total = 0;
    struct stat info;

    for (const auto& child : Quelm::EntryName::findBelow (source, false, juce::File::findFilesAndDirectories))
    {
        const auto destination = target.getChildFile (child.getFileName());

        // Renamed as a whole, or left, as moveEntries does.
        if (::lstat (child.getFullPathName().toRawUTF8(), &info) == 0
            && (! platform::TrustRule::isOwnedBy (info, ::geteuid())
                || ((! Quelm::FileTree::isTaken (destination) || replacesEmptyFolder (to, child.getFileName().toRawUTF8(), info))
                    && device == (juce::uint64) info.st_dev && movesWhole (folder, child.getFileName().toRawUTF8(), info))))
            continue;

        total += ::bytesToCopy (child, destination);
    }

    return total;
}

bool ProductManager::MoveContentFolderJob::moveEntries (const platform::FolderHandle& from, const platform::FolderHandle& to)
{
    bool failed = false;

    // An entry whose name is not UTF-8 stays where it is, and so does the old folder.
    for (const auto& [entry, name] : Quelm::EntryName::listIn (from))
    {
        const auto child = from.getPath() + "/" + name;
        const auto destination = to.getPath() + "/" + name;
        platform::RaceSteps::reach ("move-entry", child);

        // Not the library's: another user put it there.
        if (! platform::TrustRule::isOwnedBy (entry.info, from.getUser()))
        {
            Quelm::Logging::logMessage ("Left " + Quelm::quotedForLog (child) + " in the old folder: it belongs to another user",
                Quelm::LogLevel::warning);
            continue;
        }

        // A rename never replaces anything but an empty folder of the
        // user's own, which is made again when it is put back.
        const bool whole = movesWhole (from, entry.name.c_str(), entry.info);
        const auto atTarget = to.statOf (name);

        if (whole && ::renameat2 (from.get(), entry.name.c_str(), to.get(), entry.name.c_str(), RENAME_NOREPLACE) == 0)
        {
            renamed.add (name);
        }
        else if (whole && atTarget.has_value() && replacesEmptyFolder (to, entry.name.c_str(), entry.info)
                 && ::renameat (from.get(), entry.name.c_str(), to.get(), entry.name.c_str()) == 0)
        {
            // A folder renamed onto a folder replaces it only while it is
            // empty, and only the user could have filled this one.
            renamed.add (name);
            replaced[name] = (mode_t) (atTarget->st_mode & 07777);
        }
        else
        {
            // The target's own files are never replaced: the merge leaves them
            // as they are, and an entry that would replace one cannot arrive.
            const auto copied = Quelm::FileTree::copy (
                from, name, to, name, [this]
                {
                    return shouldExit();
                },
                Quelm::FileTree::Existing::keep);

            // Gone from the old folder before its turn, once the listing met
            // it: nothing of it is left to move or lose.
            if (copied.failed() && ! from.statOf (name).has_value())
                continue;

            if (copied.failed())
            {
                Quelm::Logging::logMessage ("Failed to copy " + child + " to " + destination + " (" + copied.getErrorMessage() + ")",
                    Quelm::LogLevel::error);
                failed = true;
            }
        }

        if (shouldExit())
            return false;
    }

    return ! failed;
}

bool ProductManager::MoveContentFolderJob::removeSource (const juce::File& source, const platform::FolderHandle& from,
    juce::String& why)
{
    bool removed = true;

    // A drive that held nothing but the library is emptied, never removed.
    if (! isVolumeRoot (source))
    {
        const auto parent = platform::FolderHandle::open (source.getParentDirectory().getFullPathName(), from.getUser(), &why);
        removed = parent.isValid() && parent.removeTree (source.getFileName(), &why);
    }
    else
    {
        for (const auto& entry : from.list())
        {
            const auto name = Quelm::UntrustedText::fromUtf8 (entry.name);

            if (! name.has_value())
                why = Quelm::EntryName::shown (from.getPath(), entry.name).quoted() + ": its name is not UTF-8 text";

            removed = name.has_value() && from.removeTree (*name, &why) && removed;
        }
    }

    return removed;
}

void ProductManager::MoveContentFolderJob::restoreRenamedEntries (const platform::FolderHandle& from, const platform::FolderHandle& to)
{
    for (int i = renamed.size(); --i >= 0;)
    {
        const auto& name = renamed.getReference (i);

        if (::renameat2 (to.get(), name.toRawUTF8(), from.get(), name.toRawUTF8(), RENAME_NOREPLACE) != 0)
            Quelm::Logging::logMessage ("Could not put " + to.getPath() + "/" + name + " back to " + from.getPath() + "/" + name,
                Quelm::LogLevel::error);
        else if (const auto found = replaced.find (name); found != replaced.end())
            to.createFolder (name, found->second);
    }

    renamed.clear();
    replaced.clear();
}

void ProductManager::MoveContentFolderJob::finish (bool failed, const juce::String& error)
{
    manager.callOnMessageThread ([failed, error, family = family, target = target] (ProductManager& m)
        {
            if (failed)
            {
                m.sendError (error);
            }
            else if (const auto result = m.setLibraryFolder (family, target, true); result.failed())
            {
                // The content is there now: this run finds it, and the user
                // learns that the next start will not.
                m.useLibraryFolder (family, target, true);
                m.sendError (result.getErrorMessage() + " The content is now in " + target.getFullPathName() + ".");
            }

            m.sendTaskState (Task::moveContentFolder, State::finished, 0.0f);
        });
}

//==============================================================================
ProductManager::MoveContentFolderJob::ProgressThread::ProgressThread (ProductManager& managerToUse,
    const juce::File& targetFolder, juce::int64 total)
    : juce::Thread ("ProgressThread"),
      manager (managerToUse),
      target (targetFolder),
      totalFiles (total)
{
}

ProductManager::MoveContentFolderJob::ProgressThread::~ProgressThread()
{
    // Never killed: it ends its count when asked, and JUCE's kill would end the process.
    stopThread (-1);
}

void ProductManager::MoveContentFolderJob::ProgressThread::run()
{
    double last = 0.0;

    while (! threadShouldExit())
    {
        // A large target takes long to count: a stop request ends the count,
        // so the thread ends within JUCE's wait instead of being killed mid-walk.
        const auto count = Quelm::FileTree::countFiles (target, [this]
            {
                return threadShouldExit();
            });

        if (count < 0)
            break;

        // Files that were in the target before count as moved; only the
        // count of the old folder itself is ever the whole.
        const double fraction = count == totalFiles ? 1.0
                                                    : juce::jlimit (0.0, 0.99, totalFiles > 0 ? (double) count / (double) totalFiles : 1.0);

        if (fraction > last + 0.005)
        {
            manager.sendTaskState (Task::moveContentFolder, State::progress, (float) fraction);
            last = fraction;
        }

        wait (100);
    }
}
