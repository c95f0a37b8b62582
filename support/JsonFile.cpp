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
    return { [] (const juce::File& source)
        {
            return UntrustedText::readFile (source);
        },
        [] (const juce::File& target, const juce::String& text)
        {
            return platform::overwriteFileWithText (target, text);
        } };
}

JsonFile::Storage JsonFile::Storage::inFolder (const platform::FolderHandle& folder)
{
    const std::shared_ptr<const platform::FolderHandle> held (new platform::FolderHandle (folder.duplicate()));

    return { [held] (const juce::File& source) -> std::optional<juce::String>
        {
            juce::String why;
            auto text = UntrustedText::readFileIn (*held, source.getFileName(), &why);

            if (! text.has_value())
                Logging::logMessage ("Not reading " + (held->getPath() + "/" + source.getFileName()).quoted() + ": " + why,
                    LogLevel::error);

            return text;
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
    jassert (storage.read != nullptr && storage.write != nullptr);
    setFile (fileToUse);
}

void JsonFile::setFile (const juce::File& newFile)
{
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

    data = juce::var (new juce::DynamicObject());

    // Text that is not UTF-8 is as malformed as text that is not JSON.
    if (const auto text = storage.read (file); text.has_value() && text->isNotEmpty())
    {
        auto parsed = platform::JsonWithComments::parse (*text);

        if (parsed.getDynamicObject() != nullptr)
            data = parsed;
    }
}

bool JsonFile::save()
{
    // Held for the whole write, so saves from two threads never cross.
    const juce::ScopedLock sl (lock);

    if (file == juce::File() || data.getDynamicObject() == nullptr)
        return false;

    return storage.write (file, juce::JSON::toString (data, false, 15));
}

void JsonFile::clear()
{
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
    const auto copy = value.clone();

    const juce::ScopedLock sl (lock);
    return platform::JsonPointer::set (data, pointer, copy);
}

} // namespace Quelm
