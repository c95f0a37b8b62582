#pragma once

#include <juce_core/juce_core.h>

// Text from outside in a log line.

namespace Quelm
{

/** A C0 or C1 control character, or DEL: a line break, a tab, the start of a
    terminal escape sequence. */
bool isControlCharacter (juce::juce_wchar c) noexcept;

/** Whether the text holds any control character. */
bool hasControlCharacters (const juce::String& text);

/** The text in double quotes with every control character written as \xNN,
    so that a name from outside can neither break a log line nor forge one. */
juce::String quotedForLog (const juce::String& text);

} // namespace Quelm
