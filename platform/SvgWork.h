#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** An estimate of the work JUCE's SVG reader does to build a document, in
    steps of about a nanosecond here, counted without building anything.
    Its reading is slow on some documents far beyond their size: it reads
    what is left of a transform again for each step of it, looks through an
    element's and all its ancestors' style texts and the whole style sheet
    for each property it reads, and walks the whole document for each
    reference ("url(#...)"). A few hundred kilobytes of such text hold it,
    and the lock it is given, for minutes. Any thread. */
class SvgWork
{
public:
    static double of (const juce::XmlElement& svg);

private:
    SvgWork() = delete;
};

} // namespace platform
