#include "support/ElevatedOperations.h"

#include "platform/AuthorizationLauncher.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/ProgramForRoot.h"
#include "platform/RaceSteps.h"
#include "platform/TrustRule.h"
#include "support/AdminRights.h"
#include "support/ElevatedSession.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace
{
/** Where an entry lies: its folder, reached by descriptor, and its name in it. */
struct Place
{
    platform::FolderHandle folder;
    juce::String name;

    /** Whether the folder is the user's own and root reached it for the
        user: what root makes in it is made the user's. */
    bool usersOwn = false;
};

/** The account's own group, for what root makes as the user's; none (the
    group stays) when the account database has none. */
gid_t primaryGroupOf (uid_t user)
{
    std::vector<char> buffer (16384);
    struct passwd account
    {
    };
    struct passwd* found = nullptr;

    return ::getpwuid_r (user, &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr ? account.pw_gid
                                                                                                        : (gid_t) -1;
}

/** Gives a folder root just made to the user, as the user's own run would have made it. */
bool giveToUser (const platform::FolderHandle& folder, uid_t user, juce::String* whyNot)
{
    if (::fchownat (folder.get(), "", user, primaryGroupOf (user), AT_EMPTY_PATH) == 0)
        return true;

    if (whyNot != nullptr)
        *whyNot = folder.getPath().quoted() + " could not be given to the user: " + juce::String (std::strerror (errno));
    return false;
}

/** The folder at a path reached for the user, each missing folder made
    0755 when asked: root makes them the user's where the nearest folder
    there is the user's own (below the user's home, say), root's elsewhere. */
platform::FolderHandle reachFolder (const juce::String& path, bool createFolders, uid_t user, bool& usersOwn,
    juce::String* whyNot)
{
    usersOwn = false;

    if (! createFolders)
        return platform::FolderHandle::open (path, user, whyNot);

    juce::File existing (path);
    juce::StringArray missing;
    struct stat info
    {
    };

    while (::lstat (existing.getFullPathName().toRawUTF8(), &info) != 0 && existing.getParentDirectory() != existing)
    {
        missing.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }

    auto folder = platform::FolderHandle::open (existing.getFullPathName(), user, whyNot);
    usersOwn = folder.isValid() && user != ::geteuid() && folder.status().st_uid == user;

    for (const auto& name : missing)
    {
        if (! folder.isValid())
            break;

        const bool madeNow = ! folder.statOf (name).has_value();
        auto next = folder.createFolder (name, 0755, whyNot);

        if (next.isValid() && usersOwn && madeNow && ! giveToUser (next, user, whyNot))
            return {};

        folder = std::move (next);
    }

    return folder;
}

/** The folder that holds the entry at a path, reached for the user (each
    missing folder made when asked, as reachFolder does), and the entry's
    name in it. */
Place placeOf (const juce::String& path, bool createFolder, uid_t user, juce::String* whyNot)
{
    const juce::File entry (path);
    Place place;
    place.folder = reachFolder (entry.getParentDirectory().getFullPathName(), createFolder, user, place.usersOwn, whyNot);
    place.name = entry.getFileName();
    return place;
}

/** Why the user cannot make entries in a folder root reached for them; empty
    when they can. The modes alone count: root's rights would pass any test. */
juce::String whyNotUsableBy (const platform::FolderHandle& folder, uid_t user)
{
    const auto info = folder.status();

    if (user == 0 || user == ::geteuid())
        return {};

    auto bits = (mode_t) 0003;

    if (info.st_uid == user)
    {
        bits = 0300;
    }
    else
    {
        std::vector<char> buffer (16384);
        struct passwd account
        {
        };
        struct passwd* found = nullptr;
        std::vector<gid_t> groups (256);
        int count = (int) groups.size();

        if (::getpwuid_r (user, &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
            && ::getgrouplist (account.pw_name, account.pw_gid, groups.data(), &count) >= 0
            && std::find (groups.begin(), groups.begin() + count, info.st_gid) != groups.begin() + count)
            bits = 0030;
    }

    if ((info.st_mode & bits) == bits)
        return {};

    return folder.getPath().quoted() + " is there already, and " + platform::TrustRule::loginNameOf (user)
           + " cannot make anything in it (it belongs to " + platform::TrustRule::loginNameOf (info.st_uid) + ", mode "
           + juce::String::formatted ("%04o", (unsigned) (info.st_mode & 07777)) + "): choose another folder, or have its owner open it";
}

/** Removes the entry at a path with all it holds; nothing there counts as done. */
bool removeEntry (const juce::String& path, uid_t user, juce::String* whyNot)
{
    if (! Quelm::FileTree::isTaken (juce::File (path)))
        return true;

    const auto place = placeOf (path, false, user, whyNot);
    return place.folder.isValid() && place.folder.removeTree (place.name, whyNot);
}

/** The folder at a path, made with the mode when missing (its missing
    parents 0755); a folder that is there already keeps its mode. Root makes
    it in a folder of the user's own as the user's run would, the user's with
    0755; and ends done only when the user can make entries in it. */
bool makeFolder (const juce::String& path, mode_t mode, uid_t user, juce::String* whyNot)
{
    const auto place = placeOf (path, true, user, whyNot);

    if (place.name.isEmpty())
        return place.folder.isValid();

    if (! place.folder.isValid())
        return false;

    const bool madeNow = ! place.folder.statOf (place.name).has_value();
    const auto folder = place.folder.createFolder (place.name, place.usersOwn ? 0755 : mode, whyNot);

    if (! folder.isValid() || (place.usersOwn && madeNow && ! giveToUser (folder, user, whyNot)))
        return false;

    if (const auto why = whyNotUsableBy (folder, user); why.isNotEmpty())
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return false;
    }

    return true;
}

/** Whether a folder is a library that a batch made closed and could not
    finish (stopped, killed, a full disk): closed to all but its owner, who
    runs this batch, and holding nothing but content folders it names. */
bool isUnfinishedLibrary (const platform::FolderHandle& library, const juce::StringArray& contentFolders, uid_t user)
{
    const auto info = library.status();

    if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return false;

    for (const auto& entry : library.list())
        if (! contentFolders.contains (juce::String::fromUTF8 (entry.name.c_str()), false) || ! S_ISDIR (entry.info.st_mode)
            || (entry.info.st_uid != ::geteuid() && entry.info.st_uid != user))
            return false;

    return true;
}

/** A library made closed: its content folders are made in it as the
    user's while nobody else may write there, and it is opened to all only
    then. One that is there already keeps its mode and what it holds, unless
    a batch left it unfinished: that is finished now. One that cannot be
    filled is removed again; nobody else could put anything in it. */
bool makeLibrary (const ElevatedOperations::Library& library, uid_t user, juce::String* whyNot)
{
    const auto place = placeOf (library.path, true, user, whyNot);

    if (! place.folder.isValid())
        return false;

    if (place.name.isEmpty())
        return true;

    if (place.folder.statOf (place.name).has_value())
    {
        const auto found = place.folder.openFolder (place.name, whyNot);

        if (! found.isValid())
            return false;

        if (isUnfinishedLibrary (found, library.contentFolders, user)
            && ! ElevatedOperations::fillNewLibrary (found, place.name, library.contentFolders, user, whyNot))
            return false;

        if (const auto why = whyNotUsableBy (found, user); why.isNotEmpty())
        {
            if (whyNot != nullptr)
                *whyNot = why;
            return false;
        }

        return true;
    }

    const auto made = place.folder.createFolder (place.name, 0700, whyNot);

    if (! made.isValid())
        return false;

    juce::String why;

    if (ElevatedOperations::fillNewLibrary (made, place.name, library.contentFolders, user, &why))
        return true;

    juce::String whyLeft;
    const bool removed = place.folder.removeTree (place.name, &whyLeft);

    if (whyNot != nullptr)
        *whyNot = why + (removed ? "; the library was removed again" : "; the library could not be removed again: " + whyLeft);

    return false;
}

bool copyEntry (const juce::String& source, const juce::String& destination, uid_t user, juce::String* whyNot)
{
    const auto from = placeOf (source, false, user, whyNot);
    if (! from.folder.isValid())
        return false;

    const auto to = placeOf (destination, true, user, whyNot);
    if (! to.folder.isValid())
        return false;

    const auto result = Quelm::FileTree::copy (from.folder, from.name, to.folder, to.name);
    if (whyNot != nullptr && result.failed())
        *whyNot = result.getErrorMessage();
    return result.wasOk();
}

bool moveEntry (const juce::String& source, const juce::String& destination, uid_t user, juce::String* whyNot)
{
    const auto from = placeOf (source, false, user, whyNot);
    if (! from.folder.isValid())
        return false;

    const auto to = placeOf (destination, true, user, whyNot);
    return to.folder.isValid()
           && Quelm::FileTree::moveWithoutReplacing (from.folder, from.name, to.folder, to.name, whyNot)
                  == Quelm::FileTree::MoveResult::moved;
}

/** The batch that root's run is started with; none unless every word is in place. */
std::optional<ElevatedOperations> batchFromArguments (const juce::StringArray& parameters)
{
    ElevatedOperations batch;

    for (int i = 1; i < parameters.size();)
    {
        const auto& kind = parameters[i];
        int paths = 0;

        if (kind == "delete" || kind == "directory")
            paths = 1;
        else if (kind == "copy" || kind == "move")
            paths = 2;
        else if (kind == "library")
        {
            // library PATH COUNT NAME...: the count in plain digits, every name there.
            const auto& count = parameters[i + 2];

            if (i + 2 >= parameters.size() || count.isEmpty() || count.length() > 3 || ! count.containsOnly ("0123456789")
                || count[0] == '0' || i + 2 + count.getIntValue() >= parameters.size())
                return {};

            juce::StringArray names;
            for (int n = 0; n < count.getIntValue(); ++n)
                names.add (parameters[i + 3 + n]);

            batch.createLibrary (parameters[i + 1], names);
            i += 3 + count.getIntValue();
            continue;
        }

        if (paths == 0 || i + paths >= parameters.size())
            return {};

        if (kind == "delete")
            batch.deleteFile (parameters[i + 1]);
        else if (kind == "directory")
            batch.createDirectory (parameters[i + 1]);
        else if (kind == "copy")
            batch.copyFile (parameters[i + 1], parameters[i + 2]);
        else
            batch.moveFile (parameters[i + 1], parameters[i + 2]);

        i += 1 + paths;
    }

    return batch;
}

/** The program root's run starts for this user, when nobody else can change
    it; none, with a line naming the entry, otherwise. */
std::optional<juce::File> programForRoot()
{
    juce::String why;
    auto program = platform::ProgramForRoot::find (::geteuid(), &why);

    if (! program.has_value())
        Quelm::Logging::logMessage ("Refused to hand file operations to administrator rights: " + why,
            Quelm::LogLevel::error);

    return program;
}
} // namespace

void ElevatedOperations::createDirectory (const juce::String& path)
{
    directories.add (path);
}

void ElevatedOperations::createLibrary (const juce::String& path, const juce::StringArray& contentFolders)
{
    libraries.push_back ({ path, contentFolders });
}

void ElevatedOperations::copyFile (const juce::String& source, const juce::String& destination)
{
    copies.emplace_back (source, destination);
}

void ElevatedOperations::moveFile (const juce::String& source, const juce::String& destination)
{
    moves.emplace_back (source, destination);
}

void ElevatedOperations::deleteFile (const juce::String& path)
{
    deletes.add (path);
}

bool ElevatedOperations::handleStartupArguments (const juce::StringArray& parameters, int& exitCode)
{
    if (parameters.isEmpty() || parameters[0] != startArgument)
        return false;

    const auto batch = batchFromArguments (parameters);

    if (! batch.has_value())
    {
        Quelm::Logging::logMessage ("Refused file operations with administrator rights: the arguments are not a "
                                    "batch of delete PATH, directory PATH, library PATH COUNT NAME..., copy FROM TO and move FROM TO",
            Quelm::LogLevel::error);
        exitCode = 2;
        return true;
    }

    if (! batch->checkPaths())
    {
        exitCode = 2;
        return true;
    }

    // For the user who asked, as pkexec names it: root's own rights reach
    // everything, so the walk judges every name by that user's trust.
    const auto user = platform::AuthorizationLauncher::getPkexecUser().value_or (::getuid());
    exitCode = batch->performAsAdministrator (user) ? 0 : 1;
    return true;
}

bool ElevatedOperations::isEmpty() const noexcept
{
    return copies.empty() && moves.empty() && directories.isEmpty() && libraries.empty() && deletes.isEmpty();
}

bool ElevatedOperations::isSafePath (const juce::String& path)
{
    return path.startsWithChar ('/') && ! Quelm::hasControlCharacters (path);
}

juce::String ElevatedOperations::quoteForShell (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

bool ElevatedOperations::checkPaths() const
{
    juce::StringArray unsafe;

    for (const auto& path : deletes)
        if (! isSafePath (path))
            unsafe.add (path);
    for (const auto& path : directories)
        if (! isSafePath (path))
            unsafe.add (path);

    juce::StringArray badLibraries;

    for (const auto& library : libraries)
    {
        if (! isSafePath (library.path))
            unsafe.add (library.path);

        // One name each, staying in the library.
        for (const auto& name : library.contentFolders)
            if (! platform::FolderHandle::isPlainName (name) || Quelm::hasControlCharacters (name))
                badLibraries.add ("the content folder " + Quelm::quotedForLog (name) + " of the library "
                                  + Quelm::quotedForLog (library.path) + " is not one plain name");

        if (library.contentFolders.isEmpty())
            badLibraries.add ("the library " + Quelm::quotedForLog (library.path) + " names no content folder");
    }

    for (const auto* list : { &copies, &moves })
        for (const auto& [source, destination] : *list)
        {
            if (! isSafePath (source))
                unsafe.add (source);
            if (! isSafePath (destination))
                unsafe.add (destination);
        }

    for (const auto& path : unsafe)
        Quelm::Logging::logMessage ("Refused file operations with administrator rights: the path "
                                        + Quelm::quotedForLog (path) + " is not absolute or holds control characters",
            Quelm::LogLevel::error);

    for (const auto& why : badLibraries)
        Quelm::Logging::logMessage ("Refused file operations with administrator rights: " + why, Quelm::LogLevel::error);

    return unsafe.isEmpty() && badLibraries.isEmpty();
}

bool ElevatedOperations::performUnprivileged (ElevatedOperations& remaining) const
{
    remaining = {};
    const auto user = ::geteuid();

    // What fails here is root's to do: no reason is logged yet.
    for (const auto& path : deletes)
        if (! removeEntry (path, user, nullptr))
            remaining.deletes.add (path);

    for (const auto& path : directories)
        if (! makeFolder (path, 0755, user, nullptr))
            remaining.directories.add (path);

    for (const auto& library : libraries)
        if (! makeLibrary (library, user, nullptr))
            remaining.libraries.push_back (library);

    for (const auto& [source, destination] : copies)
        if (! copyEntry (source, destination, user, nullptr))
            remaining.copies.emplace_back (source, destination);

    for (const auto& [source, destination] : moves)
        if (! moveEntry (source, destination, user, nullptr))
            remaining.moves.emplace_back (source, destination);

    return ! remaining.isEmpty();
}

bool ElevatedOperations::fillNewLibrary (const platform::FolderHandle& library, const juce::String& name,
    const juce::StringArray& contentFolders, uid_t user, juce::String* whyNot)
{
    // Made meanwhile by another run: as it is.
    if (const auto info = library.status(); info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return true;

    for (const auto& folderName : contentFolders)
    {
        const auto folder = library.createFolder (folderName, 0755, whyNot);

        if (! folder.isValid())
            return false;

        // Root's own until handed over, inside a folder only root may enter.
        if (user != ::geteuid() && ! giveToUser (folder, user, whyNot))
            return false;
    }

    if (::fchmod (library.get(), 01777) != 0)
    {
        if (whyNot != nullptr)
            *whyNot = name.quoted() + " could not be opened to all: " + juce::String (std::strerror (errno));
        return false;
    }

    platform::RaceSteps::reach ("library-opened", library.getPath());
    return true;
}

bool ElevatedOperations::performAsAdministrator (uid_t user) const
{
    bool done = true;

    const auto notDone = [&done] (const juce::String& what, const juce::String& why)
    {
        Quelm::Logging::logMessage ("Not done with administrator rights: " + what + ": " + why, Quelm::LogLevel::error);
        done = false;
    };

    for (const auto& path : deletes)
        if (juce::String why; ! removeEntry (path, user, &why))
            notDone ("delete " + Quelm::quotedForLog (path), why);

    // Root opens up only the folders it makes itself: a folder that is
    // there already, whoever named it, keeps its mode.
    for (const auto& path : directories)
        if (juce::String why; ! makeFolder (path, 01777, user, &why))
            notDone ("create " + Quelm::quotedForLog (path), why);

    for (const auto& library : libraries)
        if (juce::String why; ! makeLibrary (library, user, &why))
            notDone ("create the library " + Quelm::quotedForLog (library.path), why);

    for (const auto& [source, destination] : copies)
        if (juce::String why; ! copyEntry (source, destination, user, &why))
        {
            notDone ("copy " + Quelm::quotedForLog (source) + " to " + Quelm::quotedForLog (destination), why);
            return false;
        }

    for (const auto& [source, destination] : moves)
        if (juce::String why; ! moveEntry (source, destination, user, &why))
        {
            notDone ("move " + Quelm::quotedForLog (source) + " to " + Quelm::quotedForLog (destination), why);
            return false;
        }

    return done;
}

juce::StringArray ElevatedOperations::toArguments() const
{
    juce::StringArray arguments (startArgument);

    for (const auto& path : deletes)
        arguments.addArray ({ "delete", path });

    for (const auto& path : directories)
        arguments.addArray ({ "directory", path });

    for (const auto& library : libraries)
    {
        arguments.addArray ({ "library", library.path, juce::String (library.contentFolders.size()) });
        arguments.addArray (library.contentFolders);
    }

    for (const auto& [source, destination] : copies)
        arguments.addArray ({ "copy", source, destination });

    for (const auto& [source, destination] : moves)
        arguments.addArray ({ "move", source, destination });

    return arguments;
}

juce::String ElevatedOperations::createScript (const juce::File& program) const
{
    // Root runs this program's own code, which works by descriptor: a shell
    // command would reach every name by its path.
    juce::String script ("#!/bin/sh\nexec ");
    script << quoteForShell (program.getFullPathName());

    for (const auto& argument : toArguments())
        script << " " << quoteForShell (argument);

    return script + "\n";
}

int ElevatedOperations::execute (ElevatedSession& session) const
{
    if (! checkPaths())
        return ElevatedSession::failed;

    ElevatedOperations remaining;
    if (! performUnprivileged (remaining))
        return ElevatedSession::success;

    const auto program = programForRoot();
    if (! program.has_value())
        return ElevatedSession::failed;

    const auto script = remaining.createScript (*program);

    const juce::ScopedLock sl (session.getLock());
    return session.run (script);
}

int ElevatedOperations::executeOnce() const
{
    if (! checkPaths())
        return ElevatedSession::failed;

    ElevatedOperations remaining;
    if (! performUnprivileged (remaining))
        return ElevatedSession::success;

    const auto program = programForRoot();
    if (! program.has_value())
        return ElevatedSession::failed;

    // Root runs this file, so it lives in a folder that nobody else can enter.
    const auto folder = platform::Locations::createPrivateTemporaryFolder();
    if (! folder.isDirectory())
        return ElevatedSession::failed;

    const auto scriptFile = folder.getNonexistentChildFile ("copy", ".sh", false);
    auto code = (int) ElevatedSession::failed;

    if (scriptFile.replaceWithText (remaining.createScript (*program), false, false, "\n"))
        code = runWithAdminRights (scriptFile.getFullPathName());

    folder.deleteRecursively();
    return code;
}
