/*
 * Builds the text of what() once, in the base constructor, as UTF-8; the derived types only supply
 * the words, all under "zip".
 */
#include "support/Exception.h"

namespace Quelm
{

Exception::Exception (const juce::String& message, const juce::String& component)
    : std::runtime_error ((component + ": " + message).toStdString())
{
}

// "/a.zip" with "cannot open" reads "zip: cannot open: '/a.zip'".
IOError::IOError (const juce::String& path, const juce::String& message)
    : Exception (message + ": '" + path + "'", "zip")
{
}

InvalidOperation::InvalidOperation() : Exception ("invalid operation", "zip") { }
InvalidParameter::InvalidParameter() : Exception ("invalid parameter", "zip") { }
UnsupportedFeature::UnsupportedFeature() : Exception ("unsupported feature", "zip") { }

} // namespace Quelm
