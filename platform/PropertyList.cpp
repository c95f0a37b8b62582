/*
 * Converts between XML property lists and juce::var trees. Reading goes from the file's text
 * through an XML tree to readValue(), which calls itself for arrays and dicts and answers with a
 * void var for what it does not accept. One set of key names travels through the whole recursion
 * to limit how many a document can bring in. Writing takes the opposite way: writeValue() appends
 * element after element to one string, inside the fixed plist header and footer.
 */
#include "platform/PropertyList.h"

#include "platform/FileReplacement.h"
#include "platform/UntrustedText.h"
#include "platform/XmlReader.h"

#include <iomanip>
#include <limits>
#include <locale>
#include <set>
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
        // The pointers belong to the parent element, so the list is good only while the parsed
        // document lives.
        juce::Array<const juce::XmlElement*> children;
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                children.add (child);
        return children;
    }

    // Other text there makes the document no property list: "<array>b</array>"
    // is not an empty array, or a damaged choices file would switch nothing off.
    bool hasStrayText (const juce::XmlElement& element)
    {
        // The line breaks and tabs between elements pass; a single visible character does not.
        for (auto* child : element.getChildIterator())
            if (child->isTextElement() && child->getText().containsNonWhitespaceChars())
                return true;
        return false;
    }

    // The classic locale's reader, not JUCE's, which sums a long exponent
    // into an int.
    juce::var readReal (const juce::String& text)
    {
        std::istringstream in (text.toStdString());
        in.imbue (std::locale::classic());
        double value = 0.0;
        in >> value;

        // The whole text must be the number: "1.5" gives 1.5, "1.5x" stops at the x and gives
        // void. fail() has to be asked first, because peek() at the end of the text can set the
        // fail state itself.
        if (in.fail() || in.peek() != std::char_traits<char>::eof())
            return {};

        return value;
    }

    // Each key becomes an identifier in one sorted pool for the whole process,
    // and a dict looks through its keys before it adds one: keys cost the
    // square of their number. A bundle's Info.plist holds a few dozen.
    constexpr size_t mostKeys = 1000;

    // The root has depth 0, so values down to depth 64 are read and one at depth 65 becomes void.
    // The caller passes the same set of keys for the whole document.
    juce::var readValue (const juce::XmlElement& element, int depth, std::set<juce::String>& keys)
    {
        // Nesting this deep is no property list a program writes; stop before
        // the stack does.
        if (depth > 64)
            return {};

        const auto& tag = element.getTagName();

        // Both come back as plain text, so writeValue() writes a date that was read here as a
        // string.
        if (tag == "string" || tag == "date")
            return textOf (element);

        // A number that does not fit is no value, never a wrapped one.
        if (tag == "integer")
        {
            const auto number = Quelm::UntrustedText::toWholeNumber (textOf (element), std::numeric_limits<juce::int64>::min(),
                std::numeric_limits<juce::int64>::max());
            return number.has_value() ? juce::var (*number) : juce::var();
        }

        if (tag == "real")
            return readReal (textOf (element).trim());

        if (tag == "true")
            return true;

        if (tag == "false")
            return false;

        if (tag == "data")
        {
            juce::MemoryOutputStream decoded;
            // The data is usually wrapped and indented over several lines, and the decoder takes
            // no white space.
            auto base64 = textOf (element).removeCharacters (" \t\r\n");
            if (! juce::Base64::convertFromBase64 (decoded, base64))
                return {};
            return decoded.getMemoryBlock();
        }

        if ((tag == "array" || tag == "dict") && hasStrayText (element))
            return {};

        if (tag == "array")
        {
            juce::Array<juce::var> items;
            // An item that cannot be read keeps its place as a void var, so the ones after it do
            // not move up.
            for (auto* child : elementChildren (element))
                items.add (readValue (*child, depth + 1, keys));
            return items;
        }

        if (tag == "dict")
        {
            auto* object = new juce::DynamicObject();
            // Owns the object from here on, so the early returns below free it.
            juce::var result (object);
            const auto children = elementChildren (element);

            // Counts repeated keys too, which the set below does not, and does so before any key
            // is looked at: 2002 children are 1001 pairs and are refused.
            if ((size_t) children.size() / 2 > mostKeys)
                return {};

            // Children come in pairs, the key at i and its value at i + 1; four children give i =
            // 0 and i = 2.
            for (int i = 0; i + 1 < children.size(); i += 2)
            {
                if (! children[i]->hasTagName ("key"))
                    return {};

                const auto key = textOf (*children[i]);

                // Only a name new to the document counts, across all of its dicts. The check comes
                // before setProperty() makes an identifier of the name, so the 1001st never enters
                // the pool.
                if (keys.insert (key).second && keys.size() > mostKeys)
                    return {};

                // A key that occurs twice in a dict keeps its later value.
                object->setProperty (key, readValue (*children[i + 1], depth + 1, keys));
            }

            return result;
        }

        return {};
    }

    juce::String escaped (const juce::String& text)
    {
        // The ampersand goes first; otherwise the one in a fresh "&lt;" would be escaped again, to
        // "&amp;lt;".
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
            // 17 significant digits bring back the same double: 0.1 is written as
            // 0.10000000000000001. The classic locale keeps the decimal point a point, as
            // readReal() expects.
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
                // Such a value has no element to write, and a key without one would pair up with
                // the next key when read.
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
    const auto root = XmlReader::parse (xmlText, true);

    if (root == nullptr)
        return {};

    std::set<juce::String> keys;

    // A document without the plist wrapper is read as the value itself.
    if (! root->hasTagName ("plist"))
        return readValue (*root, 0, keys);

    if (hasStrayText (*root))
        return {};

    const auto children = elementChildren (*root);
    // A plist holds exactly one value; with none or several the result is void.
    return children.size() == 1 ? readValue (*children.getFirst(), 0, keys) : juce::var();
}

juce::var PropertyList::readFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto text = Quelm::UntrustedText::readFile (file);
    return text.has_value() ? parse (*text) : juce::var();
}

juce::String PropertyList::toXml (const juce::var& root, const juce::String& newLine)
{
    juce::String out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << newLine
        << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        << newLine
        << "<plist version=\"1.0\">" << newLine;
    // A void root writes nothing here, and parse() reads the empty plist back as void.
    writeValue (out, root, 0, newLine);
    out << "</plist>" << newLine;
    return out;
}

bool PropertyList::writeFile (const juce::File& file, const juce::var& root, const juce::String& newLine)
{
    return overwriteFileWithText (file, toXml (root, newLine));
}

} // namespace platform
