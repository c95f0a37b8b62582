#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <utility>
#include <vector>

class ElevatedSession;

namespace platform
{
class FolderHandle;
} // namespace platform

/** A batch of deletes, folder creations, copies and moves that may need
    administrator rights.

    Executing it first tries every operation with the user's own rights;
    only what fails is handed to root, as a script that starts this program
    again with the batch as arguments. Both parts reach every name by
    descriptor as platform::FolderHandle allows, for the user who asked:
    nothing through another user's folder or link, nothing of another user's
    changed. Folders the user makes get 0755; root makes the folders the
    batch names 01777 (sticky, so that everyone keeps what they put there)
    and the parents it adds 0755, and opens up no folder it did not make.
    In a folder of the user's own (below the home, say) root makes them as
    the user's own run would: the user's, 0755. Root's part ends done only
    when the user can make entries in each folder and library it was asked
    for.
    A library is made closed, its content folders made in it as the user's
    own, and only then opened to all and sticky, by the user and by root
    alike: no one else's folder can take a content folder's name first.
    One that cannot be filled is removed again; one a batch left closed
    (stopped half way) is finished by the next batch that asks for it.
    Every path must be absolute and free of control characters, and every
    content folder of a library one plain name: a batch holding anything
    else is refused as a whole, before anything is done.
*/
class ElevatedOperations
{
public:
    using PathPair = std::pair<juce::String, juce::String>;

    void createDirectory (const juce::String& path);

    /** A library for the user, holding the named content folders (each one
        plain name) from the moment others may write in it. */
    void createLibrary (const juce::String& path, const juce::StringArray& contentFolders);
    void copyFile (const juce::String& source, const juce::String& destination);
    void moveFile (const juce::String& source, const juce::String& destination);
    void deleteFile (const juce::String& path);

    /** Runs the batch, what needs root through the session.
        What is left for root is refused (1) unless nobody but root and this
        user can change the program and the folders above it.
        Returns one of ElevatedSession's result codes; 0 without asking anyone
        when nothing needed administrator rights. */
    int execute (ElevatedSession& session) const;

    /** The same through a script file and a one-time authorisation. */
    int executeOnce() const;

    /** Root's part: when the parameters start with startArgument, carries out
        the batch they hold for the user who asked (pkexec's, else whoever
        runs it), sets the exit code (0 done, 1 failed, 2 not a batch) and
        returns true; false for any other start. */
    static bool handleStartupArguments (const juce::StringArray& parameters, int& exitCode);

    /** Tries every operation with the user's own rights and collects in
        'remaining' what failed. Returns true when anything is left. */
    bool performUnprivileged (ElevatedOperations& remaining) const;

    /** The shell script that has root carry out this batch: one command,
        the program (as ProgramForRoot::find() gives it) with toArguments(),
        every word quoted. */
    juce::String createScript (const juce::File& program) const;

    /** The batch as the arguments of root's run, startArgument first. */
    juce::StringArray toArguments() const;

    bool isEmpty() const noexcept;

    /** True for an absolute path without control characters. */
    static bool isSafePath (const juce::String& path);

    /** Single-quotes a text for the shell, so that no character of it can change the command. */
    static juce::String quoteForShell (const juce::String& text);

    /** Fills a library just made 0700 (named name in its folder) with its
        content folders, the user's own, and only then opens it to all and
        sticky, so that none of another user's can stand in their place. One
        found otherwise, made meanwhile by another run, is left as it is. */
    static bool fillNewLibrary (const platform::FolderHandle& library, const juce::String& name,
        const juce::StringArray& contentFolders, uid_t user, juce::String* whyNot);

    static constexpr const char* startArgument = "--elevatedOperations";

    struct Library
    {
        juce::String path;
        juce::StringArray contentFolders;
    };

    std::vector<PathPair> copies;
    std::vector<PathPair> moves;
    juce::StringArray directories;
    std::vector<Library> libraries;
    juce::StringArray deletes;

private:
    bool checkPaths() const;

    /** Root's part for the user: true when everything was done. It goes on
        past a delete or folder that fails, and stops at the first copy or
        move that fails. */
    bool performAsAdministrator (uid_t user) const;
};
