#pragma once

#include <juce_core/juce_core.h>

#include "platform/UntrustedText.h"

namespace platform
{

/** Reading of JSON that people edit by hand, with line and block comments. */
namespace JsonWithComments
{
    // The text without its comments; comment marks inside a string stay.
    // A block comment becomes one blank so that it never joins two tokens,
    // and keeps its line breaks so that the lines after it keep their numbers.
    juce::String removeComments (const juce::String& text);

    /** juce::JSON::parse of the text without its comments, within the
        bounds of UntrustedText::parseJson; void when it does not parse. */
    juce::var parse (const juce::String& text,
        const Quelm::UntrustedText::JsonBounds& bounds = Quelm::UntrustedText::defaultJsonBounds);

    /** The same, failing with where the text stops being JSON, as
        "line L, column C: what is wrong". Text with nothing but blanks and
        comments gives a void value. */
    juce::Result parse (const juce::String& text, juce::var& result,
        const Quelm::UntrustedText::JsonBounds& bounds = Quelm::UntrustedText::defaultJsonBounds);
} // namespace JsonWithComments

} // namespace platform
