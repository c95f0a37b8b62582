/*
 * Picks the os-release file and turns its KEY=value lines into string pairs, stripping quotes and
 * backslashes from each value on the way.
 */
#include "platform/OsRelease.h"

namespace platform
{

namespace
{
    juce::String unquote (const juce::String& value)
    {
        const auto quote = value[0];
        // The length check keeps a lone quote character, which is both first and last, from
        // counting as a pair.
        const bool quoted = value.length() >= 2 && (quote == '"' || quote == '\'') && value.getLastCharacter() == quote;

        if (quoted && quote == '\'')
            return value.substring (1, value.length() - 1);

        const auto inner = quoted ? value.substring (1, value.length() - 1) : value;
        juce::String out;

        for (auto p = inner.getCharPointer(); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();

            // A backslash at the very end has nothing to escape and is kept, while a\$b gives a$b.
            if (c == '\\' && ! p.isEmpty())
                c = p.getAndAdvance();

            out += c;
        }

        return out;
    }
} // namespace

juce::File OsRelease::systemFile()
{
    const juce::File etc ("/etc/os-release");
    return etc.existsAsFile() ? etc : juce::File ("/usr/lib/os-release");
}

juce::StringPairArray OsRelease::read (const juce::File& file)
{
    juce::StringPairArray fields (false);
    juce::StringArray lines;
    file.readLines (lines);

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        if (trimmed.isEmpty() || trimmed.startsWithChar ('#') || ! trimmed.containsChar ('='))
            continue;

        const auto key = trimmed.upToFirstOccurrenceOf ("=", false, false).trim();

        // The split is at the first = only, so A="x=y" gives x=y for A; a repeated key keeps its
        // last value.
        if (key.isNotEmpty())
            fields.set (key, unquote (trimmed.fromFirstOccurrenceOf ("=", false, false).trim()));
    }

    return fields;
}

} // namespace platform
