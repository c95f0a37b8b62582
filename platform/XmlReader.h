#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace platform
{

/** Reads XML text from outside into JUCE's element tree with expat.

    JUCE's own parser never returns on some malformed text (a processing
    instruction inside an element) and recurses once per nesting level, so
    text that others wrote (property lists, server replies) goes through
    expat, which Debian keeps patched and which reads without recursion.
    Documents that declare entities are refused (no entity expansion at all),
    no external entity is ever fetched, and nesting is limited.
*/
class XmlReader
{
public:
    /** The document's root element, or null (and the reason in error) when
        the text is not well-formed XML or is refused. Text between elements
        that is only white space is kept when keepWhitespaceText is set, as a
        property list's "<string> </string>" needs; otherwise it is left out,
        as juce::XmlDocument::parse does. */
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text,
        bool keepWhitespaceText,
        juce::String* error = nullptr);

    static constexpr int maxDepth = 256;

private:
    XmlReader() = delete;
};

} // namespace platform
