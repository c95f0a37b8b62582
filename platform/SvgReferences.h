#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace platform
{

/** Reads an SVG document from outside as librsvg will read its bytes and
    judges everything in it that may make librsvg read something else: every
    link ("href" in any namespace), every url() in an attribute, a "style"
    attribute or a style sheet (CSS comments and escapes taken as CSS takes
    them), every "@import" and "xml-stylesheet". Only links to an element of
    the document ("#id") pass, empty links, the web and mail addresses of
    hyperlinks ("a", which librsvg never follows), the fonts that an
    "@font-face" embeds as "data:" (librsvg reads no "@font-face"), and the
    pictures that an "image" or "feImage" embeds as "data:", which the
    caller decodes and writes again itself.

    The XML is read with expat under platform::XmlReader's rules (nesting,
    no entities, none left unread behind an unread parameter entity), at most
    1024 attributes on an element, and as
    UTF-8; a document that declares an encoding in which its bytes could
    mean other characters to librsvg is refused. prepare() first turns the
    ordinary forms of a document into that one, entities written out. The
    program calls neither on a document from outside: the drawing process
    does (platform::SvgPreparation). Any thread. */
class SvgReferences
{
public:
    /** A picture embedded in an "image" or "feImage": the link as read, and
        the bytes of the document between the attribute value's quotes. */
    struct EmbeddedPicture
    {
        juce::String link;
        size_t begin = 0, end = 0;
    };

    /** The pictures embedded in the document, in the order of their bytes;
        nothing, with the reason, when the document is not read as XML or
        refers to anything outside itself. */
    static std::optional<std::vector<EmbeddedPicture>> check (const void* data, size_t size, juce::String& refusal);

    /** The document as librsvg is to be given it and check() reads it:
        inflated when it is compressed with gzip, turned into UTF-8 (its
        declaration saying so) when it is in UTF-16 after a byte order mark
        or declares ISO-8859-1 or windows-1252, without its document type,
        each reference to an internal entity that the type declares written
        out as XML reads it there, and without whatever follows its root's
        end tag. Nothing, with the reason, when it does not inflate, when it
        grows past maxBytes, when a byte has no character in its encoding,
        when its document type declares what would be read otherwise (an
        entity from outside, a parameter entity, attributes) or entities
        nested more than 32 deep, or when its elements pass check()'s bounds
        on nesting and attributes. Each is refused as expat reads it, the
        reading stopped there, whatever expat's version. Any other document
        comes back as it is, for check() to judge. */
    static std::optional<juce::MemoryBlock> prepare (const void* data, size_t size, size_t maxBytes, juce::String& refusal);

    /** Why the CSS text (a style sheet, a "style" attribute or the value of
        a presentation attribute) refers to something outside the document;
        empty when it refers only to its elements. The text is whole UTF-8,
        as expat hands it on. */
    static juce::String checkStyle (const juce::String& css);

private:
    SvgReferences() = delete;
};

} // namespace platform
