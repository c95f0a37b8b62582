#pragma once

#include "support/JsonFile.h"

namespace Quelm
{

/** A JsonFile in a folder that other users of the machine can write to, such
    as the shared folder for all users.

    What another user could have written or swapped in is not taken in: the
    file is loaded only when it is a regular file that belongs to this
    process's user or root and that nobody else can change, nor any folder
    above it (a sticky folder aside). It is opened without following links or
    blocking and read up to a bound; anything else reads as an empty object,
    with a log line that says why. Saving writes a new file, writable by its
    owner alone, and renames it into place: never through a link, and never
    over a file that another user owns.
*/
class SharedJsonFile : public JsonFile
{
public:
    explicit SharedJsonFile (const juce::File& file);

    static constexpr size_t maxBytes = 1 << 20;

protected:
    std::optional<juce::String> readText (const juce::File& source) override;
    bool writeText (const juce::File& target, const juce::String& text) override;
};

} // namespace Quelm
