#pragma once

#include <juce_core/juce_core.h>

#include "support/UntrustedText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace Quelm
{

/** A JSON object bound to one settings file.

    The owner loads it once, reads and writes values by JSON Pointer (such as
    "/formats/vst3") and saves when it chooses; nothing is written on its own.
    Comments in the file are allowed when reading. Saving replaces the file
    in one step, so a crash never leaves half a file behind. One instance may
    be shared between threads.
*/
class JsonFile
{
public:
    JsonFile() = default;
    explicit JsonFile (const juce::String& fullPath);
    explicit JsonFile (const juce::File& file);

    /** Does not save. */
    virtual ~JsonFile() = default;

    /** Binds the file and loads it; unsaved changes are lost. */
    virtual void setFile (const juce::File& newFile);

    /** Replaces the data with the file's object; a missing, broken or
        non-object file gives an empty object. */
    virtual void load();

    /** Writes the data over the file; false when no file is set, the data is
        no object, or the file cannot be written. */
    virtual bool save();

    /** Empties the data; the file is untouched. */
    virtual void clear();

    juce::File getFile() const;

    /** The value at the pointer converted as juce::var converts, or the
        default when the pointer names nothing. Reads memory only. */
    template <typename Type>
    Type get (const juce::String& pointer, const Type& defaultValue) const
    {
        static_assert (isSupported<Type>, "JsonFile holds bool, numbers, text and juce::var");

        if (auto value = getValue (pointer))
            return fromVar<Type> (*value);

        return defaultValue;
    }

    /** Text form for a literal default; the result is UTF-8. */
    std::string get (const juce::String& pointer, const char* defaultValue) const
    {
        return get<std::string> (pointer, defaultValue != nullptr ? std::string (defaultValue) : std::string());
    }

    /** Stores the value at the pointer, creating missing objects on the way.
        The file is written only by save(). Text that is not valid UTF-8 is
        refused. */
    template <typename Type>
    bool set (const juce::String& pointer, const Type& value)
    {
        static_assert (isSupported<Type>, "JsonFile holds bool, numbers, text and juce::var");

        if constexpr (std::is_same_v<Type, std::string>)
            return set (pointer, std::string_view (value));
        else
            return setValue (pointer, juce::var (value));
    }

    bool set (const juce::String& pointer, const char* value)
    {
        return set (pointer, std::string_view (value != nullptr ? value : ""));
    }

protected:
    /** The file's text for load(); none when it cannot be read. */
    virtual std::optional<juce::String> readText (const juce::File& source);

    /** Writes the text as the file's whole content for save(). */
    virtual bool writeText (const juce::File& target, const juce::String& text);

private:
    template <typename Type>
    static constexpr bool isSupported = std::is_same_v<Type, bool> || std::is_same_v<Type, int> || std::is_same_v<Type, juce::int64> || std::is_same_v<Type, double> || std::is_same_v<Type, juce::String> || std::is_same_v<Type, std::string> || std::is_same_v<Type, juce::var>;

    template <typename Type>
    static Type fromVar (const juce::var& v)
    {
        if constexpr (std::is_same_v<Type, juce::String>)
            return v.toString();
        else if constexpr (std::is_same_v<Type, std::string>)
            return v.toString().toStdString();
        else if constexpr (std::is_same_v<Type, juce::var>)
            return v;
        else
            return static_cast<Type> (v);
    }

    bool set (const juce::String& pointer, std::string_view text)
    {
        const auto value = UntrustedText::fromUtf8 (text);
        return value.has_value() && setValue (pointer, juce::var (*value));
    }

    std::optional<juce::var> getValue (const juce::String& pointer) const;
    bool setValue (const juce::String& pointer, const juce::var& value);

    // Guards the data and the file, and serialises saves.
    juce::CriticalSection lock;
    juce::File file;
    juce::var data;

    JUCE_DECLARE_NON_COPYABLE (JsonFile)
};

} // namespace Quelm
