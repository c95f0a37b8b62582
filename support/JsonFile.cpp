#include "support/JsonFile.h"

#include "platform/FileReplacement.h"
#include "platform/JsonPointer.h"
#include "platform/JsonWithComments.h"

namespace Quelm
{

JsonFile::JsonFile (const juce::String& fullPath)
{
    setFile (juce::File (fullPath));
}

JsonFile::JsonFile (const juce::File& fileToUse)
{
    setFile (fileToUse);
}

void JsonFile::setFile (const juce::File& newFile)
{
    const juce::ScopedLock sl (lock);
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
    if (const auto text = readText (file); text.has_value() && text->isNotEmpty())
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

    return writeText (file, juce::JSON::toString (data, false, 15));
}

std::optional<juce::String> JsonFile::readText (const juce::File& source)
{
    return UntrustedText::readFile (source);
}

bool JsonFile::writeText (const juce::File& target, const juce::String& text)
{
    return platform::overwriteFileWithText (target, text);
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
