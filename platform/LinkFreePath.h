#pragma once

#include "platform/Descriptor.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform
{

/** Opens what lies at an absolute path by walking to it one name at a time
    without following any symbolic link. A link anywhere on the way, even one
    swapped in while the walk runs, makes the walk fail instead of leading
    somewhere else; what it opens is what lies at the path as written.

    For a process with administrator rights that works in folders which other
    users can change: it opens nothing through a name it did not check.
*/
class LinkFreePath
{
public:
    using Descriptor = platform::Descriptor;

    /** The names below "/" that make up an absolute path, empty for "/";
        none when the path is not absolute or holds an empty name, "." or "..". */
    static std::optional<juce::StringArray> namesOf (const juce::String& path);

    /** Opens (O_PATH) the folder the names lead to from an open folder.
        With a trusted owner, the start and every folder after it but the last
        must belong to root or that user and be writable by nobody else, unless
        their sticky bit keeps others from replacing what is in them. */
    static Descriptor openFolder (int startFolder, const juce::StringArray& names,
        std::optional<uid_t> trustedOwner = {});

    /** The same from "/" for an absolute path; invalid when the path has a
        link, a missing name or a file on the way, or is none itself. */
    static Descriptor openFolder (const juce::String& path, std::optional<uid_t> trustedOwner = {});

    /** The names in an open folder, as bytes, "." and ".." left out; none
        when it cannot be read. */
    static std::vector<std::string> namesIn (int folder);

    /** The names in the folder at the path, reached as openFolder reaches it;
        none when it cannot be. */
    static juce::StringArray listFolder (const juce::String& path, std::optional<uid_t> trustedOwner = {});

    /** The bytes of a regular file, at most maxBytes of them, only when the
        file and every folder above it belong to root or the owner and nobody
        else can change them (a sticky folder aside). Otherwise none, and why
        not in whyNot. */
    static std::optional<std::string> readTrustedFile (const juce::String& path, uid_t owner, size_t maxBytes,
        juce::String& whyNot);

private:
    LinkFreePath() = delete;
};

} // namespace platform
