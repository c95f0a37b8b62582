#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <vector>

namespace Quelm
{

/** The name of an entry met in a folder, as text.

    Any bytes but "/" and zero name a file, and another user may name one
    in a folder open to all. A name that is not UTF-8 would be read past its
    end once JUCE holds it as text, so such an entry is left alone: there is
    no text for it, and a line names it by its bytes escaped.
*/
class EntryName
{
public:
    /** The name as text; nothing, with a warning in the log that names the
        entry in its folder, when it is not UTF-8. */
    static std::optional<juce::String> of (const juce::String& folderPath, std::string_view name);

    struct Named
    {
        platform::FolderHandle::Entry entry;
        juce::String name;
    };

    /** What FolderHandle::list() gives, each name as text; an entry whose
        name is not UTF-8 is left out, with the warning of of(). */
    static std::vector<Named> listIn (const platform::FolderHandle& folder);

    /** What juce::RangedDirectoryIterator (folder, recursive, "*", whatToLookFor,
        juce::File::FollowSymlinks::no) finds, in the same order, without
        JUCE's making text of every name unchecked, which writes past the end
        of its string for a name of overlong forms. An entry whose name is
        not UTF-8 is left out, and so is what it holds, with the warning of of(). */
    static juce::Array<juce::File> findBelow (const juce::File& folder, bool recursive, int whatToLookFor);

    /** The entry's path for a log line or a reason, any bytes of its name escaped. */
    static juce::String shown (const juce::String& folderPath, std::string_view name);

private:
    EntryName() = delete;
};

} // namespace Quelm
