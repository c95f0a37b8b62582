#pragma once

#include <juce_core/juce_core.h>

namespace Quelm
{

/** An address as the log shows it: scheme, host and path. A signed file
    address carries its secret in the query, and an address may carry a
    name and password before its host; neither is written out. An address
    that does not parse is withheld whole. */
class LoggedAddress
{
public:
    static juce::String of (const juce::String& address);
    static juce::String of (const juce::URL& url);

private:
    LoggedAddress() = delete;
};

} // namespace Quelm
