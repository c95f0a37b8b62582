#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace Quelm
{

/** The library's exception family; only ZipArchive throws it. what() reads
    "<component>: <message>". */
class Exception : public std::runtime_error
{
public:
    Exception (const juce::String& message, const juce::String& component);
};

/** A file that does not open or cannot be sized: "zip: <message>: '<path>'". */
class IOError : public Exception
{
public:
    IOError (const juce::String& path, const juce::String& message);
};

class InvalidOperation : public Exception
{
public:
    InvalidOperation();
};

class InvalidParameter : public Exception
{
public:
    InvalidParameter();
};

class UnsupportedFeature : public Exception
{
public:
    UnsupportedFeature();
};

} // namespace Quelm
