#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** Reading of JSON that people edit by hand, with line and block comments. */
namespace JsonWithComments
{
    // The text without its comments; comment marks inside a string stay.
    // A block comment becomes one blank so that it never joins two tokens.
    juce::String removeComments (const juce::String& text);

    /** juce::JSON::parse of the text without its comments; void when it does not parse. */
    juce::var parse (const juce::String& text);
} // namespace JsonWithComments

} // namespace platform
