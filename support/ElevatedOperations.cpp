#include "support/ElevatedOperations.h"

#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "support/AdminRights.h"
#include "support/ElevatedSession.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <unistd.h>

namespace
{
juce::String parentOf (const juce::String& path)
{
    return juce::File (path).getParentDirectory().getFullPathName();
}

bool containsPath (const juce::StringArray& list, const juce::String& path)
{
    // juce::File compares as the file system does (case-sensitively here).
    const juce::File file (path);
    for (const auto& entry : list)
        if (juce::File (entry) == file)
            return true;
    return false;
}

/** The folder that holds the entry at a path, reached by descriptor as the
    user (made 0755 where missing when asked), and the entry's name in it. */
std::pair<platform::FolderHandle, juce::String> placeOf (const juce::String& path, bool createFolder)
{
    const juce::File entry (path);
    const auto parent = entry.getParentDirectory().getFullPathName();
    return { createFolder ? platform::FolderHandle::create (parent, 0755, ::geteuid())
                          : platform::FolderHandle::open (parent, ::geteuid()),
        entry.getFileName() };
}
} // namespace

void ElevatedOperations::createDirectory (const juce::String& path)
{
    directories.add (path);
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

bool ElevatedOperations::handleStartupArguments (const juce::String&)
{
    return false;
}

bool ElevatedOperations::isEmpty() const noexcept
{
    return copies.empty() && moves.empty() && directories.isEmpty() && deletes.isEmpty();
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

    return unsafe.isEmpty();
}

bool ElevatedOperations::performUnprivileged (ElevatedOperations& remaining) const
{
    remaining = {};

    // As the user, every name is reached by descriptor: nothing through a
    // link another user put on the way, and nothing of theirs is touched.
    for (const auto& path : deletes)
    {
        if (! Quelm::FileTree::isTaken (juce::File (path)))
            continue;

        if (const auto [folder, name] = placeOf (path, false); ! folder.isValid() || ! folder.removeTree (name))
            remaining.deletes.add (path);
    }

    for (const auto& path : directories)
        if (! platform::FolderHandle::create (path, 0755, ::geteuid()).isValid())
            remaining.directories.add (path);

    for (const auto& [source, destination] : copies)
    {
        const auto [from, name] = placeOf (source, false);
        const auto [to, newName] = placeOf (destination, true);

        if (! from.isValid() || ! to.isValid() || Quelm::FileTree::copy (from, name, to, newName).failed())
            remaining.copies.emplace_back (source, destination);
    }

    for (const auto& [source, destination] : moves)
    {
        const auto [from, name] = placeOf (source, false);
        const auto [to, newName] = placeOf (destination, true);

        if (! from.isValid() || ! to.isValid()
            || Quelm::FileTree::moveWithoutReplacing (from, name, to, newName) != Quelm::FileTree::MoveResult::moved)
            remaining.moves.emplace_back (source, destination);
    }

    return ! remaining.isEmpty();
}

juce::String ElevatedOperations::createScript() const
{
    juce::String script ("#!/bin/sh\n");

    for (const auto& path : deletes)
        script << "rm -Rf " << quoteForShell (path) << "\n";

    auto folders = directories;
    for (const auto* list : { &copies, &moves })
        for (const auto& pair : *list)
        {
            const auto parent = parentOf (pair.second);
            if (! juce::File (parent).isDirectory() && ! containsPath (folders, parent))
                folders.add (parent);
        }

    for (const auto& folder : folders)
        script << "mkdir -p " << quoteForShell (folder) << "\n";

    // Opened to all users like the folders the user makes (sticky, so that
    // nobody replaces what another keeps there), but only the folder
    // that lies at its path without any link on the way, to the last name:
    // the subshell enters it, checks that the folder it is in has exactly that
    // path, and changes that folder ("."), which no link swapped in afterwards
    // can replace.
    for (const auto& folder : directories)
    {
        const auto quoted = quoteForShell (juce::File (folder).getFullPathName());
        script << "( cd -P " << quoted << " && [ \"$(pwd -P)\" = " << quoted << " ] && chmod 1777 . )\n";
    }

    script << "\n";

    for (const auto& [source, destination] : copies)
        script << "cp -p " << quoteForShell (source) << " " << quoteForShell (destination) << " || exit 1\n";

    for (const auto& [source, destination] : moves)
        script << "mv " << quoteForShell (source) << " " << quoteForShell (destination) << " || exit 1\n";

    return script;
}

int ElevatedOperations::execute (ElevatedSession& session) const
{
    if (! checkPaths())
        return ElevatedSession::failed;

    ElevatedOperations remaining;
    if (! performUnprivileged (remaining))
        return ElevatedSession::success;

    const auto script = remaining.createScript();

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

    // Root runs this file, so it lives in a folder that nobody else can enter.
    const auto folder = platform::Locations::createPrivateTemporaryFolder();
    if (! folder.isDirectory())
        return ElevatedSession::failed;

    const auto scriptFile = folder.getNonexistentChildFile ("copy", ".sh", false);
    auto code = (int) ElevatedSession::failed;

    if (scriptFile.replaceWithText (remaining.createScript(), false, false, "\n"))
        code = runWithAdminRights (scriptFile.getFullPathName());

    folder.deleteRecursively();
    return code;
}
