#include "net/LoggedAddress.h"

namespace Quelm
{

juce::String LoggedAddress::of (const juce::String& address)
{
    auto text = address.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const auto schemeEnd = text.indexOf ("://");

    if (schemeEnd < 0)
        return text;

    const auto hostStart = schemeEnd + 3;
    const auto pathStart = text.indexOfChar (hostStart, '/');
    const auto authority = pathStart < 0 ? text.substring (hostStart) : text.substring (hostStart, pathStart);
    const auto at = authority.lastIndexOfChar ('@');

    return at < 0 ? text : text.substring (0, hostStart) + text.substring (hostStart + at + 1);
}

juce::String LoggedAddress::of (const juce::URL& url)
{
    // toString (true): an address made without parsing keeps its query in the part before.
    return of (url.toString (true));
}

} // namespace Quelm
