/*
 * Keeps a settings object in memory and moves it to and from disk through two replaceable
 * functions, one to read and one to write. Loading starts from an empty object and takes the
 * parsed one only when the text holds one; otherwise it may note a reason that blocks saving.
 * Values go in and out as deep copies. One re-entrant lock covers the file, the storage, the data
 * and that reason, so the methods can call each other while holding it.
 */
#include "support/JsonFile.h"

#include "platform/FileReplacement.h"
#include "platform/JsonPointer.h"
#include "platform/JsonWithComments.h"
#include "platform/ReplacementFile.h"
#include "support/Logging.h"

#include <memory>

#include <utility>

namespace Quelm
{

JsonFile::Storage JsonFile::Storage::plain()
{
    // The flag after the two functions keeps its default, false, so a file that cannot be read is
    // kept.
    return { [] (const juce::File& source, juce::String& whyNot)
        {
            auto text = UntrustedText::readFile (source);

            if (! text.has_value())
                whyNot = "it cannot be read as UTF-8 text";

            return text;
        },
        [] (const juce::File& target, const juce::String& text)
        {
            return platform::overwriteFileWithText (target, text);
        } };
}

JsonFile::Storage JsonFile::Storage::inFolder (const platform::FolderHandle& folder)
{
    // std::function needs closures that can be copied, so both share one duplicate of the handle.
    // It stays open as long as a copy of the storage lives, even after the caller's own handle is
    // gone.
    const std::shared_ptr<const platform::FolderHandle> held (new platform::FolderHandle (folder.duplicate()));

    return { [held] (const juce::File& source, juce::String& whyNot)
        {
            // Only the last part of the path counts: "/a/b/x.json" is looked up as "x.json" in the
            // held folder.
            return UntrustedText::readFileIn (*held, source.getFileName(), &whyNot);
        },
        [held] (const juce::File& target, const juce::String& text)
        {
            return platform::ReplacementFile::replaceContent (*held, target.getFileName(), text.toRawUTF8(),
                text.getNumBytesAsUTF8(), 0600);
        } };
}

JsonFile::JsonFile() : storage (Storage::plain())
{
}

JsonFile::JsonFile (const juce::String& fullPath) : JsonFile (juce::File (fullPath))
{
}

JsonFile::JsonFile (const juce::File& fileToUse) : JsonFile (fileToUse, Storage::plain())
{
}

JsonFile::JsonFile (const juce::File& fileToUse, Storage storageToUse) : storage (std::move (storageToUse))
{
    // An empty std::function would throw when the load calls it.
    jassert (storage.read != nullptr && storage.write != nullptr);
    setFile (fileToUse);
}

void JsonFile::setFile (const juce::File& newFile)
{
    // Held over both steps, so no other thread sees the new file paired with the old data; load()
    // takes the same lock again.
    const juce::ScopedLock sl (lock);
    file = newFile;
    load();
}

void JsonFile::setFile (const juce::File& newFile, Storage newStorage)
{
    jassert (newStorage.read != nullptr && newStorage.write != nullptr);
    const juce::ScopedLock sl (lock);
    storage = std::move (newStorage);
    file = newFile;
    load();
}

juce::File JsonFile::getFile() const
{
    const juce::ScopedLock sl (lock);
    return file;
}

void JsonFile::load()
{
    const juce::ScopedLock sl (lock);

    // Reset before reading, so every early return below leaves a usable empty object and no old
    // reason that would block saving.
    data = juce::var (new juce::DynamicObject());
    whyKept.clear();

    juce::String why;
    const auto text = storage.read (file, why);
    juce::var parsed;

    if (text.has_value())
    {
        // Nothing but blanks and comments holds no settings to lose.
        if (const auto result = platform::JsonWithComments::parse (*text, parsed); result.failed())
            why = result.getErrorMessage();
        else if (! parsed.isVoid() && parsed.getDynamicObject() == nullptr)
            why = "it is not one JSON object";
    }

    if (text.has_value() && why.isEmpty())
    {
        // Text without a value leaves the empty object in place, and saving stays allowed.
        if (parsed.getDynamicObject() != nullptr)
            data = parsed;

        return;
    }

    // Text that is not UTF-8 is as malformed as text that is not JSON.
    if (storage.replacesWhatItCannotRead || why.isEmpty())
    {
        if (! text.has_value() && why.isNotEmpty())
            Logging::logMessage ("Not reading " + file.getFullPathName().quoted() + ": " + why, LogLevel::error);

        // The reason stays empty on this path, so a later save() goes ahead.
        return;
    }

    // A hand-edited file with one typo still holds the user's settings: read
    // as empty, the next save would write over every one of them.
    whyKept = why;
    Logging::logMessage ("Not using the settings in " + file.getFullPathName().quoted() + " (" + why
                             + "): the file is kept as it is, and nothing is saved over it until it reads as one "
                               "JSON object",
        LogLevel::error);
}

bool JsonFile::save()
{
    // Held for the whole write, so saves from two threads never cross.
    const juce::ScopedLock sl (lock);

    if (file == juce::File() || data.getDynamicObject() == nullptr || whyKept.isNotEmpty())
        return false;

    // Spread over several lines, with at most 15 decimal places for a double.
    return storage.write (file, juce::JSON::toString (data, false, 15));
}

void JsonFile::clear()
{
    // The reason from the last load is left alone, so emptying the data does not open a kept file
    // to saving.
    const juce::ScopedLock sl (lock);
    data = juce::var (new juce::DynamicObject());
}

std::optional<juce::var> JsonFile::getValue (const juce::String& pointer) const
{
    const juce::ScopedLock sl (lock);

    // A deep copy, so the caller never shares objects with the data that
    // another thread may be changing.
    if (auto value = platform::JsonPointer::get (data, pointer))
        return value->clone();

    return std::nullopt;
}

bool JsonFile::setValue (const juce::String& pointer, const juce::var& value)
{
    // Copied before the lock is taken, so a large value does not hold up other threads, and later
    // changes to the caller's objects do not reach the data.
    const auto copy = value.clone();

    const juce::ScopedLock sl (lock);
    return platform::JsonPointer::set (data, pointer, copy);
}

} // namespace Quelm
