#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The choice changes that "installer -applyChoiceChangesXML" takes: an XML
    property list holding an array of dictionaries, each with the keys
    "choiceIdentifier", "choiceAttribute" and "attributeSetting".
*/
class InstallerChoiceChanges
{
public:
    struct Change
    {
        juce::String choiceIdentifier;
        juce::String choiceAttribute;
        juce::var attributeSetting; // bool, int64, double or text, as the file gives it
    };

    /** Reads the changes of a property-list text, in file order. Fails on
        anything that is not such a list, so a damaged file never installs
        formats that the user switched off. */
    static juce::Result parse (const juce::String& text, juce::Array<Change>& changes);

    static juce::Result load (const juce::File& file, juce::Array<Change>& changes);

private:
    InstallerChoiceChanges() = delete;
};

} // namespace platform
