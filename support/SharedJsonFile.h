#pragma once

#include "support/JsonFile.h"

#include <sys/types.h>

namespace Quelm
{

/** A JsonFile in a folder that other users of the machine can write to, such
    as the shared folder for all users.

    What another user could have written or swapped in is not taken in: the
    file is loaded only when it is a regular file that belongs to this
    process's user or root and that nobody else can change, reached by
    FolderHandle through folders that keep their entries for their owners.
    It is read without blocking and up to a bound, and taken in only as UTF-8
    that is one whole JSON object (or nothing at all); anything else reads as
    an empty object, with a log line that says why, and is kept as it is for
    the rest of the run.

    Saving goes the same way: the folder is reached (in the maker's shared
    folder, made where missing) as the read reaches it, and a new file,
    writable by its owner alone, is renamed into place. Where the read would
    not trust the folder or what is at the name, nothing is written: save()
    is false, with a log line.
*/
class SharedJsonFile : public JsonFile
{
public:
    explicit SharedJsonFile (const juce::File& file);

    static constexpr size_t maxBytes = 1 << 20;

    /** The mode a saved file gets, whatever the umask. */
    static constexpr mode_t fileMode = 0644;

    /** Why the settings in the file were ignored when read this run; empty
        when they were not. */
    static juce::String whyIgnored (const juce::File& file);

    /** The same, only for a file that could be trusted but whose text could
        not be taken in (not one whole JSON object, with where it goes wrong,
        not UTF-8, too large or unreadable): what it chooses is not known. */
    static juce::String whyNotTakenIn (const juce::File& file);

    /** Makes the file, this user's, when nothing is at its name yet, in one
        step through the folder as a save reaches it: of several runs at
        once, whoever makes it first is the one whose settings they are. A
        folder made for it is made closed, given the file and only then
        opened to all, so whoever made the folder made the file; in one that
        another user made, nothing is made. True when this call made it. */
    static bool claim (const juce::File& file);

private:
    /** How such a file is read and written. */
    static Storage storage();
};

} // namespace Quelm
