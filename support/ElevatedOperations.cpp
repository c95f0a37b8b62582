#include "support/ElevatedOperations.h"

#include "platform/Locations.h"
#include "support/AdminRights.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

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

/** Creates the destination's folder when needed and says whether it is there. */
bool prepareParent (const juce::String& destination)
{
    const auto parent = juce::File (destination).getParentDirectory();
    if (! parent.isDirectory())
        parent.createDirectory();
    return parent.isDirectory();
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

    for (const auto& path : deletes)
    {
        const juce::File file (path);
        bool deleted = true;

        if (file.existsAsFile())
            deleted = file.deleteFile();
        else if (file.isDirectory())
            deleted = file.deleteRecursively (false);

        if (! deleted)
            remaining.deletes.add (path);
    }

    for (const auto& path : directories)
    {
        const juce::File folder (path);
        if (! folder.isDirectory())
            folder.createDirectory();
        if (! folder.isDirectory())
            remaining.directories.add (path);
    }

    for (const auto& [source, destination] : copies)
        if (! prepareParent (destination) || ! juce::File (source).copyFileTo (juce::File (destination)))
            remaining.copies.emplace_back (source, destination);

    for (const auto& [source, destination] : moves)
        if (! prepareParent (destination) || ! juce::File (source).moveFileTo (juce::File (destination)))
            remaining.moves.emplace_back (source, destination);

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
