#include "platform/PropertyList.h"

#include "platform/FileReplacement.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace platform
{

namespace
{
    juce::String textOf (const juce::XmlElement& element)
    {
        return element.getAllSubText();
    }

    // Text nodes between elements are layout, not values.
    juce::Array<const juce::XmlElement*> elementChildren (const juce::XmlElement& element)
    {
        juce::Array<const juce::XmlElement*> children;
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                children.add (child);
        return children;
    }

    juce::var readValue (const juce::XmlElement& element, int depth)
    {
        // Nesting this deep is no property list a program writes; stop before
        // the stack does.
        if (depth > 64)
            return {};

        const auto& tag = element.getTagName();

        if (tag == "string" || tag == "date")
            return textOf (element);

        if (tag == "integer")
            return textOf (element).trim().getLargeIntValue();

        if (tag == "real")
            return textOf (element).trim().getDoubleValue();

        if (tag == "true")
            return true;

        if (tag == "false")
            return false;

        if (tag == "data")
        {
            juce::MemoryOutputStream decoded;
            auto base64 = textOf (element).removeCharacters (" \t\r\n");
            if (! juce::Base64::convertFromBase64 (decoded, base64))
                return {};
            return decoded.getMemoryBlock();
        }

        if (tag == "array")
        {
            juce::Array<juce::var> items;
            for (auto* child : elementChildren (element))
                items.add (readValue (*child, depth + 1));
            return items;
        }

        if (tag == "dict")
        {
            auto* object = new juce::DynamicObject();
            juce::var result (object);
            const auto children = elementChildren (element);

            for (int i = 0; i + 1 < children.size(); i += 2)
            {
                if (! children[i]->hasTagName ("key"))
                    return {};
                object->setProperty (textOf (*children[i]), readValue (*children[i + 1], depth + 1));
            }

            return result;
        }

        return {};
    }

    juce::String escaped (const juce::String& text)
    {
        return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
    }

    void writeValue (juce::String& out, const juce::var& value, int indent, const juce::String& newLine)
    {
        const auto tabs = juce::String::repeatedString ("\t", indent);

        if (value.isBool())
        {
            out << tabs << ((bool) value ? "<true/>" : "<false/>") << newLine;
        }
        else if (value.isInt() || value.isInt64())
        {
            out << tabs << "<integer>" << juce::String ((juce::int64) value) << "</integer>" << newLine;
        }
        else if (value.isDouble())
        {
            std::ostringstream number;
            number.imbue (std::locale::classic());
            number << std::setprecision (17) << (double) value;
            out << tabs << "<real>" << number.str() << "</real>" << newLine;
        }
        else if (value.isString())
        {
            out << tabs << "<string>" << escaped (value.toString()) << "</string>" << newLine;
        }
        else if (auto* block = value.getBinaryData())
        {
            out << tabs << "<data>" << juce::Base64::toBase64 (block->getData(), block->getSize()) << "</data>" << newLine;
        }
        else if (auto* items = value.getArray())
        {
            out << tabs << "<array>" << newLine;
            for (const auto& item : *items)
                writeValue (out, item, indent + 1, newLine);
            out << tabs << "</array>" << newLine;
        }
        else if (auto* object = value.getDynamicObject())
        {
            out << tabs << "<dict>" << newLine;
            for (const auto& property : object->getProperties())
            {
                if (property.value.isVoid() || property.value.isUndefined())
                    continue;
                out << tabs << "\t<key>" << escaped (property.name.toString()) << "</key>" << newLine;
                writeValue (out, property.value, indent + 1, newLine);
            }
            out << tabs << "</dict>" << newLine;
        }
    }
} // namespace

juce::var PropertyList::parse (const juce::String& xmlText)
{
    // No input source is set, so the document's external DTD is never fetched.
    juce::XmlDocument document (xmlText);
    document.setEmptyTextElementsIgnored (false);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
        return {};

    if (! root->hasTagName ("plist"))
        return readValue (*root, 0);

    const auto children = elementChildren (*root);
    return children.size() == 1 ? readValue (*children.getFirst(), 0) : juce::var();
}

juce::var PropertyList::readFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    return parse (file.loadFileAsString());
}

juce::String PropertyList::toXml (const juce::var& root, const juce::String& newLine)
{
    juce::String out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << newLine
        << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        << newLine
        << "<plist version=\"1.0\">" << newLine;
    writeValue (out, root, 0, newLine);
    out << "</plist>" << newLine;
    return out;
}

bool PropertyList::writeFile (const juce::File& file, const juce::var& root, const juce::String& newLine)
{
    return overwriteFileWithText (file, toXml (root, newLine));
}

} // namespace platform
