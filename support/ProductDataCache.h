#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace Quelm
{

/** The product-data cache below the application-data folder the start
    opened: "cache/products", "cache/verified" and "cache/images".

    Every file is reached through that folder's handle: "cache" and the part
    are opened below it one name at a time without following a link, used
    only when they are the user's to trust, and then held for the run, so
    that each is judged once; a missing one is made when a file is written
    into it. A file is read only when it
    is the user's own plain file, opened without waiting on a pipe and never
    through a link, and at most a bounded number of bytes of it; it is
    written beside its name and renamed over it. Anything else is refused
    with a line naming the entry and, for another user's, its owner.

    Any thread; const throughout (the held folders are set under a lock).
*/
class ProductDataCache
{
public:
    enum class Part
    {
        products,
        verified,
        images
    };

    /** The cache of the application-data folder held open (duplicated). */
    explicit ProductDataCache (const platform::FolderHandle& applicationData);

    /** The part's name in "cache". */
    static juce::String nameOf (Part part);

    /** "cache/<part>" below the data folder, made (0755) when missing and
        asked for; invalid, with why naming the entry's full path (and the
        owner of another user's), when it is not the user's to trust or
        cannot be made. Invalid with why empty when it is missing and not
        asked for. */
    static platform::FolderHandle openPart (const platform::FolderHandle& applicationData, Part part, bool create,
        juce::String* whyNot = nullptr);

    /** The file's bytes, at most maxBytes of them. Nothing with why empty
        when there is no file; nothing with why when it may not be read. */
    std::optional<std::string> read (Part part, const juce::String& name, size_t maxBytes, juce::String& whyNot) const;

    /** The bytes put in place of the file in one step, the folders made as
        needed; false, with why, when they could not be. entryRefused tells
        whether it was for an entry the run may not replace or enter
        (another user's, a link, not a plain file or folder) rather than the
        disk. */
    bool write (Part part, const juce::String& name, const void* data, size_t size, juce::String& whyNot,
        bool& entryRefused) const;

    /** The status of the user's own plain file at the name; nothing for
        anything else. */
    std::optional<struct stat> statOfFile (Part part, const juce::String& name) const;

    /** The file's path, for the log. */
    juce::String pathOf (Part part, const juce::String& name) const;

private:
    /** The part's folder, held for the run once it has been judged; nullptr,
        with why, when it is missing (and not asked for) or refused. */
    const platform::FolderHandle* heldPart (Part part, bool create, juce::String* whyNot, bool& refused) const;

    platform::FolderHandle data;

    // Each is set once under the lock and never changed after, so a held
    // folder is used outside it.
    mutable std::mutex lock;
    mutable platform::FolderHandle cache;
    mutable std::array<platform::FolderHandle, 3> parts;

    JUCE_DECLARE_NON_COPYABLE (ProductDataCache)
};

} // namespace Quelm
