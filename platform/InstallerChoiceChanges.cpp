/*
 * Turns an XML property list into an array of choice changes, or into a failed result that gives
 * the reason. load looks at the file's size, reads it and hands the text on once it has proved to
 * be UTF-8; parse then walks the top array and adds one change per dictionary. Both clear the
 * caller's array first, so nothing from an earlier call stays in it.
 */
#include "platform/InstallerChoiceChanges.h"

#include "platform/PropertyList.h"
#include "platform/UntrustedText.h"

namespace platform
{

namespace
{
    // For faults in the content; a missing or unreadable file is reported with its path instead.
    juce::Result fail (const juce::String& why)
    {
        return juce::Result::fail ("the choice changes file is not valid: " + why);
    }
} // namespace

juce::Result InstallerChoiceChanges::parse (const juce::String& text, juce::Array<Change>& changes)
{
    changes.clear();

    const auto root = PropertyList::parse (text);
    if (root.isVoid())
        return fail ("it is not a property list");

    const auto* items = root.getArray();
    if (items == nullptr)
        return fail ("its top value is not an array");

    for (const auto& item : *items)
    {
        const auto* dict = item.getDynamicObject();
        if (dict == nullptr || item.isArray())
            return fail ("the array holds something other than a dictionary");

        for (const auto* key : { "choiceIdentifier", "choiceAttribute", "attributeSetting" })
            if (! dict->hasProperty (key))
                return fail ("a choice change lacks \"" + juce::String (key) + "\"");

        const auto identifier = dict->getProperty ("choiceIdentifier");
        const auto attribute = dict->getProperty ("choiceAttribute");
        const auto setting = dict->getProperty ("attributeSetting");
        if (! identifier.isString() || ! attribute.isString())
            return fail ("\"choiceIdentifier\" and \"choiceAttribute\" must be strings");
        if (setting.isVoid())
            return fail ("the setting of " + identifier.toString() + " is not a value");

        // Changes before a bad item are already in the array when parse fails, so a caller must
        // look at the result first.
        changes.add ({ identifier.toString(), attribute.toString(), setting });
    }

    return juce::Result::ok();
}

juce::Result InstallerChoiceChanges::load (const juce::File& file, juce::Array<Change>& changes)
{
    changes.clear();

    if (! file.existsAsFile())
        return juce::Result::fail ("the choice changes file " + file.getFullPathName().quoted() + " does not exist");

    // 1 << 20 is 1048576 bytes, and a file of just that size still passes. The test comes before
    // loading, so a huge file never fills memory.
    constexpr juce::int64 largestSensibleFile = 1 << 20;
    if (file.getSize() > largestSensibleFile)
        return fail ("it is larger than 1 MB");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return juce::Result::fail ("the choice changes file " + file.getFullPathName().quoted() + " cannot be read");

    const auto text = Quelm::UntrustedText::fromUtf8 (bytes);
    if (! text.has_value())
        return fail ("it is not UTF-8 text");

    return parse (*text, changes);
}

} // namespace platform
