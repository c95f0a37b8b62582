#pragma once

#include <juce_core/juce_core.h>

#include "platform/UntrustedText.h"

#include <cstdint>
#include <functional>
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

    How the file's text is read and written is fixed when the instance is
    made (see Storage), so even the load in the constructor goes that way.
*/
class JsonFile
{
public:
    /** How the file's text is read and written. */
    struct Storage
    {
        /** The file's text (empty when there is no file); none when it cannot
            or must not be taken in, with why. A storage that leaves why empty
            has said so itself and keeps its writes off the file itself. */
        std::function<std::optional<juce::String> (const juce::File&, juce::String& whyNot)> read;

        /** Writes the text as the file's whole content; false when it did not. */
        std::function<bool (const juce::File&, const juce::String&)> write;

        /** For the program's own records: what cannot be taken in reads as
            empty and may be saved over. Otherwise (a file a person may edit)
            it is kept as it is: the load logs why, and no save writes over it
            until a later load takes it in. */
        bool replacesWhatItCannotRead = false;

        /** Text read as UTF-8 as it is, written over the file in one step. */
        static Storage plain();

        /** The file by its name in a folder held open, whatever path it is
            given: read only as a plain file, never through a link nor waiting
            on a pipe, and replaced in one step by a file the user's alone. */
        static Storage inFolder (const platform::FolderHandle& folder);
    };

    JsonFile();
    explicit JsonFile (const juce::String& fullPath);
    explicit JsonFile (const juce::File& file);

    /** Binds the file with its own way of reading and writing, and loads it. */
    JsonFile (const juce::File& file, Storage storage);

    /** Does not save. */
    ~JsonFile() = default;

    /** Binds the file and loads it; unsaved changes are lost. */
    void setFile (const juce::File& newFile);

    /** The same, from now on read and written the storage's way. */
    void setFile (const juce::File& newFile, Storage newStorage);

    /** Replaces the data with the file's object; a missing, broken or
        non-object file gives an empty object (see Storage for what then
        becomes of the file). */
    void load();

    /** Writes the data over the file; false when no file is set, the data is
        no object, the file cannot be written, or the last load kept it as it
        was because it could not be taken in. */
    bool save();

    /** Empties the data; the file is untouched. */
    void clear();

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
    Storage storage;
    juce::File file;
    juce::var data;

    // Why the file was kept as it is at the last load; saves wait until it reads.
    juce::String whyKept;

    JUCE_DECLARE_NON_COPYABLE (JsonFile)
};

} // namespace Quelm
