#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class ElevatedSession;

/** A batch of deletes, folder creations, copies and moves that may need
    administrator rights.

    Executing it first tries every operation with the user's own rights,
    each name reached by descriptor as platform::FolderHandle allows (folders
    made 0755); only what fails is written into a shell script and run as
    root. Every path must be absolute and free of control characters: a batch
    holding any other path is refused as a whole, before anything is done.
*/
class ElevatedOperations
{
public:
    using PathPair = std::pair<juce::String, juce::String>;

    void createDirectory (const juce::String& path);
    void copyFile (const juce::String& source, const juce::String& destination);
    void moveFile (const juce::String& source, const juce::String& destination);
    void deleteFile (const juce::String& path);

    /** Runs the batch, what needs root through the session.
        Returns one of ElevatedSession's result codes; 0 without asking anyone
        when nothing needed administrator rights. */
    int execute (ElevatedSession& session) const;

    /** The same through a script file and a one-time authorisation. */
    int executeOnce() const;

    static bool handleStartupArguments (const juce::String& commandLine);

    /** Tries every operation with the user's own rights and collects in
        'remaining' what failed. Returns true when anything is left. */
    bool performUnprivileged (ElevatedOperations& remaining) const;

    /** The shell script that carries out this batch as root. */
    juce::String createScript() const;

    bool isEmpty() const noexcept;

    /** True for an absolute path without control characters. */
    static bool isSafePath (const juce::String& path);

    /** Single-quotes a text for the shell, so that no character of it can change the command. */
    static juce::String quoteForShell (const juce::String& text);

    std::vector<PathPair> copies;
    std::vector<PathPair> moves;
    juce::StringArray directories;
    juce::StringArray deletes;

private:
    bool checkPaths() const;
};
