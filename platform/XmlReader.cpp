#include "platform/XmlReader.h"

#include "platform/UntrustedText.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace platform
{

namespace
{
    class TreeBuilder
    {
    public:
        explicit TreeBuilder (bool keepWhitespace) : keepWhitespaceText (keepWhitespace) { }

        ~TreeBuilder()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

        std::unique_ptr<juce::XmlElement> run (const char* bytes, size_t size, juce::String* error)
        {
            // The text is UTF-8 whatever its declaration says.
            parser = XML_ParserCreate ("UTF-8");

            if (parser == nullptr || size > (size_t) INT_MAX)
                return fail (error, "the XML reader could not start");

            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetCharacterDataHandler (parser, characterData);
            XML_SetEntityDeclHandler (parser, entityDeclaration);

            if (XML_Parse (parser, bytes, (int) size, XML_TRUE) != XML_STATUS_OK)
            {
                if (problem.isEmpty())
                    problem = juce::String (XML_ErrorString (XML_GetErrorCode (parser)))
                              + " at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser));

                return fail (error, problem);
            }

            return std::move (root);
        }

    private:
        std::unique_ptr<juce::XmlElement> fail (juce::String* error, const juce::String& why)
        {
            if (error != nullptr)
                *error = why;

            open.clear();
            children.clear();
            root.reset();
            return nullptr;
        }

        void stop (const juce::String& why)
        {
            problem = why;
            XML_StopParser (parser, XML_FALSE);
        }

        // Expat has checked the encoding: everything it hands over is UTF-8.
        static juce::String textOf (const XML_Char* text, int length = -1)
        {
            return juce::String::fromUTF8 (text, length < 0 ? (int) std::strlen (text) : length);
        }

        void flushText()
        {
            if (open.empty() || pendingText.empty())
                return;

            const auto text = textOf (pendingText.data(), (int) pendingText.size());
            pendingText.clear();

            if (keepWhitespaceText || text.containsNonWhitespaceChars())
                children.back().emplace_back (juce::XmlElement::createTextElement (text));
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& self = *static_cast<TreeBuilder*> (userData);
            self.flushText();

            if ((int) self.open.size() >= XmlReader::maxDepth)
                return self.stop ("the XML is nested too deeply");

            // JUCE asserts on names outside its rules, which are a little
            // wider than expat's, so this only ever refuses text JUCE could
            // not hold either.
            const auto tag = textOf (name);

            if (! juce::XmlElement::isValidXmlName (tag))
                return self.stop ("the element name " + tag.quoted() + " is not allowed");

            auto element = std::make_unique<juce::XmlElement> (tag);

            for (int i = 0; attributes[i] != nullptr; i += 2)
            {
                const auto attributeName = textOf (attributes[i]);

                if (! juce::XmlElement::isValidXmlName (attributeName))
                    return self.stop ("the attribute name " + attributeName.quoted() + " is not allowed");

                // An attribute name becomes an identifier in one sorted pool for
                // the whole process, and each is looked for among the element's
                // others before it is added: both bounded, as JSON names are.
                if (i / 2 >= mostAttributes)
                    return self.stop ("an element holds more than " + juce::String (mostAttributes) + " attributes");

                if (self.attributeNames.insert (attributeName).second && self.attributeNames.size() > (size_t) mostAttributeNames)
                    return self.stop ("the XML holds more than " + juce::String (mostAttributeNames) + " attribute names");

                element->setAttribute (attributeName, textOf (attributes[i + 1]));
            }

            auto* raw = element.get();

            if (self.open.empty())
                self.root = std::move (element);
            else
                self.children.back().push_back (std::move (element));

            self.open.push_back (raw);
            self.children.emplace_back();
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& self = *static_cast<TreeBuilder*> (userData);
            self.flushText();

            if (self.open.empty())
                return;

            // JUCE appends a child by walking to the last one; prepended from
            // the last, an element of many children takes one step for each.
            auto& children = self.children.back();

            for (auto child = children.rbegin(); child != children.rend(); ++child)
                self.open.back()->prependChildElement (child->release());

            self.children.pop_back();
            self.open.pop_back();
        }

        static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
        {
            auto& self = *static_cast<TreeBuilder*> (userData);

            // Expat hands text over in pieces (at each line end, say): one
            // text element per run.
            if (! self.open.empty())
                self.pendingText.append (text, (size_t) length);
        }

        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
            const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<TreeBuilder*> (userData)->stop ("the XML declares entities");
        }

        XML_Parser parser = nullptr;
        const bool keepWhitespaceText;
        std::unique_ptr<juce::XmlElement> root;
        static constexpr int mostAttributes = 64;
        static constexpr int mostAttributeNames = 256;

        std::vector<juce::XmlElement*> open; // the elements from the root to the current one
        // Each open element's children so far, linked to it once it closes.
        std::vector<std::vector<std::unique_ptr<juce::XmlElement>>> children;
        std::set<juce::String> attributeNames;
        std::string pendingText;
        juce::String problem;
    };
} // namespace

std::unique_ptr<juce::XmlElement> XmlReader::parse (const juce::String& text, bool keepWhitespaceText, juce::String* error)
{
    if (! Quelm::UntrustedText::isValidUtf8 (text))
    {
        if (error != nullptr)
            *error = "the XML text is not valid UTF-8";

        return nullptr;
    }

    const auto* bytes = text.toRawUTF8();
    return TreeBuilder (keepWhitespaceText).run (bytes, std::strlen (bytes), error);
}

} // namespace platform
