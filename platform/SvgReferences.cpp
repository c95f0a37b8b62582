#include "platform/SvgReferences.h"

#include "platform/LogText.h"
#include "platform/Utf8Rule.h"
#include "platform/XmlReader.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace platform
{

namespace
{
    //==============================================================================
    // CSS, read as its tokenizer reads it: comments are nothing, escapes
    // stand for their characters, in strings and names alike.

    bool isCssSpace (char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }

    int hexValue (char32_t c)
    {
        if (c >= '0' && c <= '9')
            return (int) (c - '0');
        if (c >= 'a' && c <= 'f')
            return (int) (c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return (int) (c - 'A' + 10);
        return -1;
    }

    /** The text with CSS's preprocessing: line ends made one, NUL replaced. */
    std::u32string cssInput (const juce::String& css)
    {
        std::u32string in;
        for (auto p = css.getCharPointer(); ! p.isEmpty();)
        {
            auto c = (char32_t) p.getAndAdvance();
            if (c == '\r')
            {
                if (*p == '\n')
                    ++p;
                c = '\n';
            }
            in += c == '\f' ? U'\n' : (c == 0 ? U'\ufffd' : c);
        }
        return in;
    }

    /** The character of the escape whose backslash is at i (not one before a
        line end), i moved past it. */
    char32_t readCssEscape (const std::u32string& in, size_t& i)
    {
        if (++i >= in.size())
            return 0xfffd;

        if (hexValue (in[i]) < 0)
            return in[i++];

        juce::uint32 value = 0;
        for (int digits = 0; digits < 6 && i < in.size() && hexValue (in[i]) >= 0; ++digits)
            value = value * 16 + (juce::uint32) hexValue (in[i++]);

        if (i < in.size() && isCssSpace (in[i]))
            ++i;

        return value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff ? 0xfffd : (char32_t) value;
    }

    /** The content of the string whose quote is at i, escapes decoded; i
        moved past its closing quote, or to the line end or the end that cut
        it short. */
    std::u32string readCssString (const std::u32string& in, size_t& i)
    {
        const auto quote = in[i++];
        std::u32string content;

        while (i < in.size() && in[i] != '\n')
        {
            if (in[i] == quote)
            {
                ++i;
                break;
            }

            if (in[i] == '\\')
            {
                if (i + 1 < in.size() && in[i + 1] == '\n')
                    i += 2;
                else
                    content += readCssEscape (in, i);
                continue;
            }

            content += in[i++];
        }

        return content;
    }

    bool endsWithUrl (const std::u32string& text)
    {
        if (text.size() < 3)
            return false;
        const auto lower = [&text] (size_t back)
        {
            const auto c = text[text.size() - back];
            return c >= 'A' && c <= 'Z' ? c + 32 : c;
        };
        return lower (3) == 'u' && lower (2) == 'r' && lower (1) == 'l';
    }

    juce::String textOf (const std::u32string& text)
    {
        juce::String result;
        for (auto c : text)
            result += (juce::juce_wchar) c;
        return result;
    }

    juce::String shownInLog (const juce::String& text)
    {
        return Quelm::quotedForLog (text.length() > 48 ? text.substring (0, 48) + juce::String::fromUTF8 ("\xe2\x80\xa6") : text);
    }

    //==============================================================================
    // Bounds that hold while expat reads, whatever its version: each reader
    // stops it at the start tag or declaration that passes them.
    constexpr int maxEntityNesting = 32;
    constexpr size_t maxAttributes = 1024;

    juce::String nestedTooDeeply() { return "not read as XML: the XML is nested too deeply"; }

    juce::String tooManyAttributes()
    {
        return "not read as XML: an element has more than " + juce::String ((int) maxAttributes) + " attributes";
    }

    size_t attributeCount (const XML_Char** attributes)
    {
        size_t count = 0;
        while (attributes[2 * count] != nullptr)
            ++count;
        return count;
    }

    //==============================================================================
    bool isXmlSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    juce::String localName (const juce::String& name)
    {
        return name.fromLastOccurrenceOf (":", false, false);
    }

    struct RawAttribute
    {
        juce::String name;
        size_t begin = 0, end = 0; // the value's bytes, between its quotes
    };

    /** The attributes of the start tag of well-formed XML at bytes, in the
        order written; false when the tag is not read as expected. */
    bool readRawAttributes (const char* tag, size_t length, size_t offset, std::vector<RawAttribute>& attributes)
    {
        if (length < 2 || tag[0] != '<')
            return false;

        size_t i = 1;
        while (i < length && ! isXmlSpace (tag[i]) && tag[i] != '/' && tag[i] != '>')
            ++i;

        for (;;)
        {
            while (i < length && isXmlSpace (tag[i]))
                ++i;
            if (i >= length)
                return false;
            if (tag[i] == '/' || tag[i] == '>')
                return true;

            const auto nameBegin = i;
            while (i < length && ! isXmlSpace (tag[i]) && tag[i] != '=')
                ++i;
            const auto nameEnd = i;
            while (i < length && isXmlSpace (tag[i]))
                ++i;
            if (i >= length || tag[i] != '=')
                return false;
            ++i;
            while (i < length && isXmlSpace (tag[i]))
                ++i;
            if (i >= length || (tag[i] != '"' && tag[i] != '\''))
                return false;

            const auto quote = tag[i++];
            const auto valueBegin = i;
            while (i < length && tag[i] != quote)
                ++i;
            if (i >= length)
                return false;

            attributes.push_back ({ juce::String::fromUTF8 (tag + nameBegin, (int) (nameEnd - nameBegin)), offset + valueBegin, offset + i });
            ++i;
        }
    }

    /** Encodings in which the document's bytes, read as UTF-8 here, are the
        same characters wherever they matter to a reference. */
    bool isAcceptedEncoding (const juce::String& name)
    {
        for (auto accepted : { "UTF-8", "UTF8", "US-ASCII", "ASCII", "ISO-8859-1", "LATIN1" })
            if (name.trim().equalsIgnoreCase (accepted))
                return true;
        return false;
    }

    bool isHyperlinkAddress (const juce::String& link)
    {
        return link.startsWithIgnoreCase ("https://") || link.startsWithIgnoreCase ("http://") || link.startsWithIgnoreCase ("mailto:");
    }

    //==============================================================================
    // The forms of a document that prepare() turns into the one read.

    std::optional<juce::MemoryBlock> inflatedDocument (const char* bytes, size_t size, size_t maxBytes, juce::String& refusal)
    {
        z_stream stream {};
        if (size > UINT_MAX || inflateInit2 (&stream, 16 + MAX_WBITS) != Z_OK)
        {
            refusal = "it is compressed with gzip and could not be inflated";
            return {};
        }

        stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (bytes));
        stream.avail_in = (uInt) size;
        juce::MemoryBlock inflated;
        std::vector<Bytef> buffer (1 << 16);
        auto status = Z_OK;

        while (status == Z_OK)
        {
            stream.next_out = buffer.data();
            stream.avail_out = (uInt) buffer.size();
            status = inflate (&stream, Z_NO_FLUSH);
            const auto produced = buffer.size() - stream.avail_out;

            if (inflated.getSize() + produced > maxBytes)
            {
                inflateEnd (&stream);
                refusal = "inflated, it is more than " + juce::String ((juce::int64) maxBytes) + " bytes";
                return {};
            }
            inflated.append (buffer.data(), produced);
        }

        inflateEnd (&stream);
        if (status != Z_STREAM_END)
        {
            refusal = "it is compressed with gzip and does not inflate";
            return {};
        }
        return inflated;
    }

    /** Where the encoding that the XML declaration at the start of the bytes
        names is written, between its quotes; nothing without one. */
    std::optional<std::pair<size_t, size_t>> declaredEncoding (const char* bytes, size_t size)
    {
        if (size < 6 || std::memcmp (bytes, "<?xml", 5) != 0 || ! isXmlSpace (bytes[5]))
            return {};

        for (size_t i = 5;;)
        {
            const auto spaceBegin = i;
            while (i < size && isXmlSpace (bytes[i]))
                ++i;
            if (i == spaceBegin || i >= size || bytes[i] == '?')
                return {};

            const auto nameBegin = i;
            while (i < size && ((bytes[i] >= 'a' && bytes[i] <= 'z') || (bytes[i] >= 'A' && bytes[i] <= 'Z')))
                ++i;
            const auto nameEnd = i;
            while (i < size && isXmlSpace (bytes[i]))
                ++i;
            if (i >= size || bytes[i] != '=')
                return {};
            for (++i; i < size && isXmlSpace (bytes[i]);)
                ++i;
            if (i >= size || (bytes[i] != '"' && bytes[i] != '\''))
                return {};

            const auto quote = bytes[i++];
            const auto valueBegin = i;
            while (i < size && bytes[i] != quote && bytes[i] != '<' && bytes[i] != '>')
                ++i;
            if (i >= size || bytes[i] != quote)
                return {};

            if (nameEnd - nameBegin == 8 && std::memcmp (bytes + nameBegin, "encoding", 8) == 0)
                return std::make_pair (valueBegin, i);
            ++i;
        }
    }

    void appendUtf8 (std::string& text, char32_t c)
    {
        if (c < 0x80)
        {
            text += (char) c;
        }
        else if (c < 0x800)
        {
            text += (char) (0xc0 | (c >> 6));
            text += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            text += (char) (0xe0 | (c >> 12));
            text += (char) (0x80 | ((c >> 6) & 0x3f));
            text += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            text += (char) (0xf0 | (c >> 18));
            text += (char) (0x80 | ((c >> 12) & 0x3f));
            text += (char) (0x80 | ((c >> 6) & 0x3f));
            text += (char) (0x80 | (c & 0x3f));
        }
    }

    /** The characters of windows-1252's bytes 0x80 to 0x9f; 0 where it has none. */
    constexpr char16_t windows1252High[32] = { 0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
        0x2039, 0x0152, 0, 0x017d, 0, 0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a,
        0x0153, 0, 0x017e, 0x0178 };

    /** The bytes of a single-byte encoding as UTF-8, with its declaration
        saying so; nothing, with the reason, when a byte has no character in
        it or the result is more than maxBytes. */
    std::optional<juce::MemoryBlock> documentInUtf8 (const char* bytes, size_t size, std::pair<size_t, size_t> declared,
        bool windows1252, size_t maxBytes, juce::String& refusal)
    {
        const auto encoding = Quelm::Utf8Rule::escapedBytes (std::string_view (bytes + declared.first, declared.second - declared.first));
        std::string converted (bytes, declared.first);
        converted += "UTF-8";
        converted.reserve (size + size / 8);

        for (auto i = declared.second; i < size; ++i)
        {
            const auto byte = (unsigned char) bytes[i];
            char32_t c = byte;
            if (windows1252 && byte >= 0x80 && byte < 0xa0)
            {
                c = windows1252High[byte - 0x80];
                if (c == 0)
                {
                    refusal = "it declares the encoding " + shownInLog (encoding) + ", in which its byte 0x"
                              + juce::String::toHexString ((int) byte) + " stands for no character";
                    return {};
                }
            }

            appendUtf8 (converted, c);

            if (converted.size() > maxBytes)
            {
                refusal = "in UTF-8, it is more than " + juce::String ((juce::int64) maxBytes) + " bytes";
                return {};
            }
        }

        return juce::MemoryBlock (converted.data(), converted.size());
    }

    /** The bytes of a document in UTF-16 after its byte order mark as UTF-8,
        its declaration, if any, saying so; nothing, with the reason, when
        they are not whole UTF-16, declare another encoding or are more
        than maxBytes in UTF-8. */
    std::optional<juce::MemoryBlock> utf16DocumentInUtf8 (const unsigned char* bytes, size_t size, size_t maxBytes, juce::String& refusal)
    {
        if (size % 2 != 0)
        {
            refusal = "it is in UTF-16 and its length is odd";
            return {};
        }

        const auto bigEndian = bytes[0] == 0xfe;
        const auto unitAt = [bytes, bigEndian] (size_t i)
        {
            return (char32_t) (bigEndian ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8));
        };

        std::string converted;
        converted.reserve (size / 2);
        for (size_t i = 2; i < size; i += 2)
        {
            auto c = unitAt (i);
            if (c >= 0xd800 && c <= 0xdfff)
            {
                const auto low = i + 2 < size ? unitAt (i + 2) : 0;
                if (c >= 0xdc00 || low < 0xdc00 || low > 0xdfff)
                {
                    refusal = "it is in UTF-16 and holds a lone surrogate";
                    return {};
                }
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }

            appendUtf8 (converted, c);

            if (converted.size() > maxBytes)
            {
                refusal = "in UTF-8, it is more than " + juce::String ((juce::int64) maxBytes) + " bytes";
                return {};
            }
        }

        if (const auto declared = declaredEncoding (converted.data(), converted.size()))
        {
            const auto encoding = Quelm::Utf8Rule::escapedBytes (std::string_view (converted.data() + declared->first, declared->second - declared->first));
            if (! (encoding.equalsIgnoreCase ("UTF-16") || encoding.equalsIgnoreCase ("UTF-16LE") || encoding.equalsIgnoreCase ("UTF-16BE")
                    || encoding.equalsIgnoreCase ("UTF16")))
            {
                refusal = "it is in UTF-16 and declares the encoding " + shownInLog (encoding);
                return {};
            }
            converted.replace (declared->first, declared->second - declared->first, "UTF-8");
        }

        return juce::MemoryBlock (converted.data(), converted.size());
    }

    //==============================================================================
    /** A document without its document type, each reference to an entity
        that the type declares written out as XML reads it where it stands:
        librsvg reads the internal ones as this does, loading nothing, and
        what is left is the one text that is both checked and drawn. */
    class DocumentType
    {
    public:
        /** False, with the reason, when the document is refused. */
        static bool remove (juce::MemoryBlock& document, size_t maxBytes, juce::String& refusal)
        {
            const auto* bytes = static_cast<const char*> (document.getData());
            const auto start = typeStart (bytes, document.getSize());
            if (! start.has_value() || document.getSize() > (size_t) INT_MAX)
                return true;

            DocumentType type (bytes, document.getSize(), maxBytes);
            if (! type.read() || ! type.expand (*start))
            {
                refusal = type.problem;
                return false;
            }
            document.replaceAll (type.out.data(), type.out.size());
            return true;
        }

        ~DocumentType()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

    private:
        DocumentType (const char* documentBytes, size_t documentSize, size_t limit)
            : bytes (documentBytes), size (documentSize), maxBytes (limit)
        {
        }

        /** Where "<!DOCTYPE" starts, after what alone may come before it:
            the declaration, comments, instructions and white space. */
        static std::optional<size_t> typeStart (const char* bytes, size_t size)
        {
            const std::string_view text (bytes, size);
            size_t i = text.substr (0, 3) == "\xef\xbb\xbf" ? 3 : 0;
            for (;;)
            {
                while (i < size && isXmlSpace (text[i]))
                    ++i;
                const auto rest = text.substr (i);
                size_t end = std::string_view::npos;
                if (rest.substr (0, 4) == "<!--")
                    end = text.find ("-->", i + 4);
                else if (rest.substr (0, 2) == "<?")
                    end = text.find ("?>", i + 2);
                else if (rest.substr (0, 9) == "<!DOCTYPE")
                    return i;
                else
                    return {};

                if (end == std::string_view::npos)
                    return {};
                i = end + (rest[1] == '!' ? 3 : 2);
            }
        }

        /** The declarations, read by expat through the end of the root,
            which expat reads with the entities as XML has them: what is not
            well-formed so is refused here. */
        bool read()
        {
            parser = XML_ParserCreate ("UTF-8");
            if (parser == nullptr)
            {
                problem = "not read as XML: the XML reader could not start";
                return false;
            }

            // Expat counts the entities' text as it reads it, with the
            // document's own bytes, and stops once that passes twice the
            // bound and the document: its own guard, a hundred times the
            // document, would let it hold hundreds of megabytes in one value
            // before the count in expand() applied. It counts a start tag's
            // values twice when the element has content; what the count in
            // expand() lets through, it reads to the end.
            if (! XML_SetBillionLaughsAttackProtectionActivationThreshold (parser, (unsigned long long) size + 2 * (unsigned long long) maxBytes + 1)
                || ! XML_SetBillionLaughsAttackProtectionMaximumAmplification (parser, 1.0f))
            {
                problem = "not read as XML: the XML reader could not start";
                return false;
            }

            XML_SetUserData (parser, this);
            XML_SetDoctypeDeclHandler (parser, nullptr, typeEnd);
            XML_SetEntityDeclHandler (parser, entityDeclaration);
            XML_SetAttlistDeclHandler (parser, attributeDeclaration);
            XML_SetSkippedEntityHandler (parser, skippedEntity);
            XML_SetElementHandler (parser, startElement, endElement);
            // As check() reads it: a parameter entity left unread is reported,
            // and none is read from outside, as no handler for one is set.
            XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);

            const auto status = XML_Parse (parser, bytes, (int) size, XML_TRUE);
            if (problem.isNotEmpty())
                return false;
            // Stopped at the root's end.
            if (rootEnd.has_value() && typeEndsAt.has_value() && *rootEnd <= size)
                return true;

            if (status == XML_STATUS_OK)
                problem = "not read as XML: its document type could not be read";
            else if (XML_GetErrorCode (parser) == XML_ERROR_AMPLIFICATION_LIMIT_BREACH)
                problem = tooLarge();
            else
                problem = "not read as XML: " + juce::String (XML_ErrorString (XML_GetErrorCode (parser))) + " at line "
                          + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser));
            return false;
        }

        void stop (const juce::String& why)
        {
            if (problem.isEmpty())
                problem = why;
            XML_StopParser (parser, XML_FALSE);
        }

        juce::String tooLarge() const
        {
            return "with its entities expanded, it is more than " + juce::String ((juce::int64) maxBytes) + " bytes";
        }

        static DocumentType& self (void* userData) { return *static_cast<DocumentType*> (userData); }

        static void XMLCALL typeEnd (void* userData)
        {
            auto& type = self (userData);
            type.typeEndsAt = (size_t) XML_GetCurrentByteIndex (type.parser) + (size_t) XML_GetCurrentByteCount (type.parser);

            // Expat writes an entity out by recursion, one level per entity
            // named (a long chain overflows the stack of some versions):
            // nesting past the bound is refused from the declarations,
            // before any content is read.
            std::map<std::string_view, int, std::less<>> nesting;
            for (const auto& entity : type.entities)
            {
                if (const auto deepest = type.nestingOf (entity.first, 0, nesting); deepest < 0 || deepest > maxEntityNesting)
                    return type.stop (deepest == ringNesting ? "not read as XML: an entity refers to itself, " + shownInLog ("&" + juce::String::fromUTF8 (entity.first.data(), (int) entity.first.size()) + ";")
                                                             : "not read as XML: its entities are nested more than " + juce::String (maxEntityNesting) + " deep");
            }
        }

        static constexpr int ringNesting = -1, tooDeepNesting = -2;

        /** How many entities deep writing out the named one goes, itself
            counted (0 for a name not declared); ringNesting when it names
            itself through others, tooDeepNesting past the bound. The
            recursion goes no deeper than the bound; each entity is read once. */
        int nestingOf (std::string_view name, int level, std::map<std::string_view, int, std::less<>>& known) const
        {
            const auto entity = entities.find (name);
            if (entity == entities.end())
                return 0;
            if (const auto found = known.find (name); found != known.end())
                return found->second == 0 ? ringNesting : found->second;
            if (level > maxEntityNesting)
                return tooDeepNesting;

            known.emplace (entity->first, 0); // being read
            int deepest = 0;
            const std::string_view text (entity->second);
            for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at))
            {
                // A "&" written as a character reference may stand in a
                // comment or a section of text, and is no reference: only a
                // name closed by ";" is one. Counting one there that expat
                // would not write out only makes the check stricter.
                auto end = at + 1;
                while (end < text.size() && isNameByte (text[end]))
                    ++end;
                if (end == at + 1 || end == text.size() || text[end] != ';')
                {
                    ++at;
                    continue;
                }
                const auto named = text.substr (at + 1, end - at - 1);
                at = end + 1;
                if (named[0] == '#' || isPredefined (named))
                    continue;
                const auto inner = nestingOf (named, level + 1, known);
                if (inner < 0)
                    return inner;
                deepest = std::max (deepest, inner);
            }
            known[entity->first] = deepest + 1;
            return deepest + 1;
        }

        static void XMLCALL entityDeclaration (void* userData, const XML_Char* name, int isParameterEntity, const XML_Char* value,
            int valueLength, const XML_Char*, const XML_Char* systemId, const XML_Char* publicId, const XML_Char* notation)
        {
            auto& type = self (userData);
            const auto shownName = juce::String::fromUTF8 (name);
            if (isParameterEntity != 0)
                return type.stop ("it declares a parameter entity, " + shownInLog ("%" + shownName + ";"));
            if (value == nullptr || systemId != nullptr || publicId != nullptr || notation != nullptr)
                return type.stop ("it declares an entity read from outside the document, " + shownInLog ("&" + shownName + ";"));

            // The first declaration of a name holds.
            type.entities.emplace (name, std::string (value, (size_t) valueLength));
        }

        static void XMLCALL attributeDeclaration (void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
            const XML_Char*, int)
        {
            self (userData).stop ("not read as XML: the XML declares attributes");
        }

        static void XMLCALL skippedEntity (void* userData, const XML_Char* name, int isParameterEntity)
        {
            self (userData).stop ("not read as XML: it refers to an entity that it does not declare, "
                                  + shownInLog ((isParameterEntity != 0 ? "%" : "&") + juce::String::fromUTF8 (name) + ";"));
        }

        static void XMLCALL startElement (void* userData, const XML_Char*, const XML_Char** attributes)
        {
            auto& type = self (userData);
            if (type.depth >= XmlReader::maxDepth)
                return type.stop (nestedTooDeeply());
            if (attributeCount (attributes) > maxAttributes)
                return type.stop (tooManyAttributes());
            ++type.depth;
            type.startTagEnd = (size_t) XML_GetCurrentByteIndex (type.parser) + (size_t) XML_GetCurrentByteCount (type.parser);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& type = self (userData);
            // Expat ends an empty element it was stopped at.
            if (type.problem.isNotEmpty() || --type.depth != 0)
                return;

            // As in RootEnd: an empty-element tag counts no bytes for its end.
            const auto count = (size_t) XML_GetCurrentByteCount (type.parser);
            type.rootEnd = count == 0 ? type.startTagEnd : (size_t) XML_GetCurrentByteIndex (type.parser) + count;
            XML_StopParser (type.parser, XML_FALSE);
        }

        //==============================================================================
        /** The document from its start to the type and from the type's end
            to the root's, each entity written out; false, with the reason,
            when that is more than maxBytes, or costs as much to write. */
        bool expand (size_t start)
        {
            out.assign (bytes, start);
            if (*typeEndsAt < start || *typeEndsAt > *rootEnd)
            {
                problem = "not read as XML: its document type could not be read";
                return false;
            }

            const std::string_view rest (bytes + *typeEndsAt, *rootEnd - *typeEndsAt);
            if (entities.empty())
                out += rest;
            else if (! content (rest, 0))
                return false;

            if (out.size() > maxBytes)
                return fail (tooLarge());
            return true;
        }

        bool fail (const juce::String& why)
        {
            if (problem.isEmpty())
                problem = why;
            return false;
        }

        /** A byte that may stand in an entity's name, or in a character
            reference after "&#". */
        static bool isNameByte (char c)
        {
            const auto b = (unsigned char) c;
            return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '.' || c == '-'
                   || c == '_' || c == ':' || c == '#';
        }

        static bool isPredefined (std::string_view name)
        {
            return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
        }

        /** The name of the reference whose "&" is at i, without "&" and ";";
            i moved past it. */
        static std::optional<std::string_view> referenceAt (std::string_view text, size_t& i)
        {
            const auto end = text.find (';', i);
            if (end == std::string_view::npos || end == i + 1)
                return {};
            const auto name = text.substr (i + 1, end - i - 1);
            i = end + 1;
            return name;
        }

        /** The replacement text of a declared entity, counted against what
            writing the document out may cost; nothing, with the reason,
            when it is not declared, when it is one being written or the
            cost is too high. */
        const std::string* replacementOf (std::string_view name, int nesting)
        {
            constexpr int maxNesting = maxEntityNesting;
            const auto entity = entities.find (name);
            const auto shown = [name]
            {
                return shownInLog ("&" + juce::String::fromUTF8 (name.data(), (int) name.size()) + ";");
            };
            if (entity == entities.end())
            {
                fail ("not read as XML: it refers to an entity that it does not declare, " + shown());
                return nullptr;
            }
            if (std::find (open.begin(), open.end(), name) != open.end())
            {
                fail ("not read as XML: an entity refers to itself, " + shown());
                return nullptr;
            }
            if (nesting >= maxNesting)
            {
                fail ("not read as XML: its entities are nested more than " + juce::String (maxNesting) + " deep");
                return nullptr;
            }

            cost += entity->second.size() + 1;
            if (cost > maxBytes || out.size() > maxBytes)
            {
                fail (tooLarge());
                return nullptr;
            }
            return &entity->second;
        }

        /** Text read as an element's content: markup as it is, each
            reference to a declared entity replaced by its text, read again
            as content. */
        bool content (std::string_view text, int nesting)
        {
            for (size_t i = 0; i < text.size();)
            {
                const auto rest = text.substr (i);
                if (rest[0] == '&')
                {
                    const auto from = i;
                    const auto name = referenceAt (text, i);
                    if (! name.has_value())
                        return fail ("not read as XML: a reference to an entity is not closed");
                    if ((*name)[0] == '#' || isPredefined (*name))
                    {
                        out += text.substr (from, i - from);
                        continue;
                    }

                    const auto* replacement = replacementOf (*name, nesting);
                    if (replacement == nullptr)
                        return false;
                    open.push_back (*name);
                    const auto written = content (*replacement, nesting + 1);
                    open.pop_back();
                    if (! written)
                        return false;
                    continue;
                }

                if (rest[0] != '<')
                {
                    const auto next = text.find_first_of ("&<", i);
                    const auto end = next == std::string_view::npos ? text.size() : next;
                    out += text.substr (i, end - i);
                    i = end;
                    continue;
                }

                // Comments, CDATA sections and instructions hold no references.
                std::string_view close;
                for (const auto& [opening, closing] : { std::pair<std::string_view, std::string_view> { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" } })
                {
                    if (rest.substr (0, opening.size()) != opening)
                        continue;
                    close = closing;
                    const auto end = text.find (closing, i + opening.size());
                    if (end == std::string_view::npos)
                        return fail ("not read as XML: an entity's text is not whole XML");
                    out += text.substr (i, end + closing.size() - i);
                    i = end + closing.size();
                    break;
                }
                if (! close.empty())
                    continue;

                // A tag: references stand only in its values.
                for (;;)
                {
                    const auto next = text.find_first_of ("\"'>", i);
                    if (next == std::string_view::npos)
                        return fail ("not read as XML: an entity's text is not whole XML");
                    out += text.substr (i, next + 1 - i);
                    i = next + 1;
                    if (text[next] == '>')
                        break;

                    const auto end = text.find (text[next], i);
                    if (end == std::string_view::npos || ! value (text.substr (i, end - i), text[next], nesting))
                        return fail ("not read as XML: an entity's text is not whole XML");
                    out += text[next];
                    i = end + 1;
                }
            }

            return out.size() <= maxBytes || fail (tooLarge());
        }

        /** An attribute's value between the quotes, or an entity's text in
            one: each declared entity's text is data there, in which white
            space is a space and the quote is written as a reference. */
        bool value (std::string_view text, char quote, int nesting)
        {
            for (size_t i = 0; i < text.size();)
            {
                const auto c = text[i];
                if (c == '&')
                {
                    const auto from = i;
                    const auto name = referenceAt (text, i);
                    if (! name.has_value())
                        return false;
                    if ((*name)[0] == '#' || isPredefined (*name))
                    {
                        out += text.substr (from, i - from);
                        continue;
                    }

                    const auto* replacement = replacementOf (*name, nesting);
                    if (replacement == nullptr)
                        return false;
                    open.push_back (*name);
                    const auto written = valueOfEntity (*replacement, quote, nesting + 1);
                    open.pop_back();
                    if (! written)
                        return false;
                    continue;
                }

                if (c == '<')
                    return false;
                out += c;
                ++i;
            }
            return out.size() <= maxBytes || fail (tooLarge());
        }

        bool valueOfEntity (std::string_view text, char quote, int nesting)
        {
            std::string escaped;
            escaped.reserve (text.size());
            for (const auto c : text)
            {
                if (c == quote)
                    escaped += c == '"' ? "&quot;" : "&apos;";
                else if (c == '\t' || c == '\n' || c == '\r')
                    escaped += ' ';
                else
                    escaped += c;
            }
            return value (escaped, quote, nesting);
        }

        const char* const bytes;
        const size_t size, maxBytes;
        XML_Parser parser = nullptr;
        long depth = 0;
        size_t startTagEnd = 0, cost = 0;
        std::optional<size_t> typeEndsAt, rootEnd;
        std::map<std::string, std::string, std::less<>> entities;
        std::vector<std::string_view> open; // the entities being written, outermost first
        std::string out;
        juce::String problem;
    };

    /** Where the root element's end tag ends, as expat reads the bytes;
        nothing when it does not get there, with the reason when it stopped at
        a bound that check() would stop at too. */
    class RootEnd
    {
    public:
        static std::optional<size_t> of (const char* bytes, size_t size, juce::String& refusal)
        {
            RootEnd finder;
            finder.parser = XML_ParserCreate ("UTF-8");
            if (finder.parser == nullptr || size > (size_t) INT_MAX)
                return {};

            XML_SetUserData (finder.parser, &finder);
            XML_SetElementHandler (finder.parser, startElement, endElement);
            XML_SetEntityDeclHandler (finder.parser, entityDeclaration);
            XML_Parse (finder.parser, bytes, (int) size, XML_TRUE);
            refusal = finder.problem;
            return finder.end;
        }

        ~RootEnd()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

    private:
        RootEnd() = default;

        static void XMLCALL startElement (void* userData, const XML_Char*, const XML_Char** attributes)
        {
            auto& finder = *static_cast<RootEnd*> (userData);
            // Refused as check() would refuse it, without reading it again.
            if (finder.depth >= XmlReader::maxDepth || attributeCount (attributes) > maxAttributes)
            {
                finder.problem = finder.depth >= XmlReader::maxDepth ? nestedTooDeeply() : tooManyAttributes();
                XML_StopParser (finder.parser, XML_FALSE);
                return;
            }
            ++finder.depth;
            finder.startTagEnd = (size_t) XML_GetCurrentByteIndex (finder.parser) + (size_t) XML_GetCurrentByteCount (finder.parser);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& finder = *static_cast<RootEnd*> (userData);
            // Expat ends an empty element it was stopped at.
            if (finder.problem.isNotEmpty() || --finder.depth != 0)
                return;

            // An empty-element tag ends as its start does: expat counts no
            // bytes for its end.
            const auto count = (size_t) XML_GetCurrentByteCount (finder.parser);
            finder.end = count == 0 ? finder.startTagEnd : (size_t) XML_GetCurrentByteIndex (finder.parser) + count;
            XML_StopParser (finder.parser, XML_FALSE);
        }

        // Left to check(), which refuses them.
        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
            const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
        {
            XML_StopParser (static_cast<RootEnd*> (userData)->parser, XML_FALSE);
        }

        XML_Parser parser = nullptr;
        long depth = 0;
        juce::String problem;
        size_t startTagEnd = 0;
        std::optional<size_t> end;
    };

    //==============================================================================
    class DocumentReader
    {
    public:
        DocumentReader (const char* documentBytes, size_t documentSize) : bytes (documentBytes), size (documentSize) { }

        ~DocumentReader()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

        std::optional<std::vector<SvgReferences::EmbeddedPicture>> run (juce::String& refusal)
        {
            // Read as UTF-8, whatever the declaration says; one that says
            // otherwise is refused below.
            parser = XML_ParserCreate ("UTF-8");
            if (parser == nullptr || size > (size_t) INT_MAX)
            {
                refusal = "not read as XML: the XML reader could not start";
                return {};
            }

            XML_SetUserData (parser, this);
            XML_SetXmlDeclHandler (parser, declaration);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetCharacterDataHandler (parser, characterData);
            XML_SetCommentHandler (parser, comment);
            XML_SetCdataSectionHandler (parser, cdataEdge, cdataEdge);
            XML_SetProcessingInstructionHandler (parser, instruction);
            XML_SetEntityDeclHandler (parser, entityDeclaration);
            XML_SetAttlistDeclHandler (parser, attributeDeclaration);

            // Expat reads no declaration behind a parameter entity it cannot
            // read, where libxml2 may read them all: such a document is
            // refused, whether or not it uses what it declares there.
            XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
            XML_SetSkippedEntityHandler (parser, skippedEntity);

            if (XML_Parse (parser, bytes, (int) size, XML_TRUE) != XML_STATUS_OK)
            {
                if (problem.isEmpty())
                    problem = "not read as XML: " + juce::String (XML_ErrorString (XML_GetErrorCode (parser))) + " at line "
                              + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser));
                refusal = problem;
                return {};
            }

            return std::move (pictures);
        }

    private:
        void stop (const juce::String& why)
        {
            if (problem.isEmpty())
                problem = why;
            XML_StopParser (parser, XML_FALSE);
        }

        /** A run of a style sheet's text ends at a comment, an instruction or
            a CDATA section's edge: librsvg may read the runs apart or
            together, so each is judged, and the whole sheet too. */
        void endStyleRun()
        {
            if (! inStyle || styleRun.empty())
                return;

            if (const auto why = SvgReferences::checkStyle (juce::String::fromUTF8 (styleRun.data(), (int) styleRun.size())); why.isNotEmpty())
                stop (why + " (in a style sheet)");
            styleRun.clear();
        }

        static DocumentReader& self (void* userData) { return *static_cast<DocumentReader*> (userData); }

        static void XMLCALL declaration (void* userData, const XML_Char*, const XML_Char* encoding, int)
        {
            if (encoding != nullptr && ! isAcceptedEncoding (juce::String::fromUTF8 (encoding)))
                self (userData).stop ("it declares the encoding " + shownInLog (juce::String::fromUTF8 (encoding)) + ", not UTF-8");
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& reader = self (userData);
            if (reader.problem.isNotEmpty())
                return;

            if (reader.depth >= XmlReader::maxDepth)
                return reader.stop (nestedTooDeeply());
            if (attributeCount (attributes) > maxAttributes)
                return reader.stop (tooManyAttributes());
            ++reader.depth;

            const auto element = juce::String::fromUTF8 (name);
            if (reader.inStyle)
                return reader.stop ("a style sheet holds an element, " + shownInLog (element));

            const auto elementName = localName (element);
            if (elementName.equalsIgnoreCase ("include"))
                return reader.stop ("it includes another document (" + shownInLog (element) + ")");

            const auto begin = (size_t) XML_GetCurrentByteIndex (reader.parser);
            const auto length = (size_t) XML_GetCurrentByteCount (reader.parser);
            std::vector<RawAttribute> raw;
            if (begin > reader.size || length > reader.size - begin || ! readRawAttributes (reader.bytes + begin, length, begin, raw))
                return reader.stop ("not read as XML: the tag of " + shownInLog (element) + " could not be read");

            // Expat lists the attributes as written, and no others: the
            // document declares none.
            const auto showsPicture = elementName.equalsIgnoreCase ("image") || elementName.equalsIgnoreCase ("feImage");
            size_t index = 0;
            for (; attributes[2 * index] != nullptr; ++index)
            {
                const auto attribute = juce::String::fromUTF8 (attributes[2 * index]);
                const auto value = juce::String::fromUTF8 (attributes[2 * index + 1]);
                if (index >= raw.size() || raw[index].name != attribute)
                    return reader.stop ("not read as XML: the tag of " + shownInLog (element) + " could not be read");

                const auto where = " (the " + shownInLog (attribute) + " of " + shownInLog (element) + ")";

                // A base address changes what librsvg makes of every link.
                if (attribute.equalsIgnoreCase ("xml:base"))
                    return reader.stop ("it sets a base address for its links" + where);

                if (! localName (attribute).equalsIgnoreCase ("href"))
                {
                    if (const auto why = SvgReferences::checkStyle (value); why.isNotEmpty())
                        return reader.stop (why + where);
                    continue;
                }

                // librsvg loads nothing for an empty link, nor for a
                // hyperlink's address.
                if (value.isEmpty() || value.startsWithChar ('#'))
                    continue;

                if (elementName.equalsIgnoreCase ("a") && isHyperlinkAddress (value))
                    continue;

                if (showsPicture && value.startsWithIgnoreCase ("data:"))
                {
                    reader.pictures.push_back ({ value, raw[index].begin, raw[index].end });
                    continue;
                }

                if (showsPicture)
                    return reader.stop ("it links a picture from outside the file" + where);

                return reader.stop ("it refers to " + shownInLog (value) + " outside the document" + where);
            }

            if (index != raw.size())
                return reader.stop ("not read as XML: the tag of " + shownInLog (element) + " could not be read");

            reader.inStyle = elementName.equalsIgnoreCase ("style");
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& reader = self (userData);
            --reader.depth;

            if (! reader.inStyle)
                return;

            reader.endStyleRun();
            if (const auto why = SvgReferences::checkStyle (juce::String::fromUTF8 (reader.styleSheet.data(), (int) reader.styleSheet.size()));
                why.isNotEmpty())
                reader.stop (why + " (in a style sheet)");

            reader.inStyle = false;
            reader.styleSheet.clear();
        }

        static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
        {
            auto& reader = self (userData);
            if (! reader.inStyle)
                return;

            reader.styleRun.append (text, (size_t) length);
            reader.styleSheet.append (text, (size_t) length);
        }

        static void XMLCALL comment (void* userData, const XML_Char*) { self (userData).endStyleRun(); }

        static void XMLCALL cdataEdge (void* userData) { self (userData).endStyleRun(); }

        static void XMLCALL instruction (void* userData, const XML_Char* target, const XML_Char*)
        {
            auto& reader = self (userData);
            reader.endStyleRun();

            if (juce::String::fromUTF8 (target).equalsIgnoreCase ("xml-stylesheet"))
                reader.stop ("it links a style sheet (\"xml-stylesheet\")");
        }

        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
            const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
        {
            self (userData).stop ("not read as XML: the XML declares entities");
        }

        static void XMLCALL skippedEntity (void* userData, const XML_Char* name, int isParameterEntity)
        {
            self (userData).stop ("not read as XML: it refers to an entity that it does not declare, "
                                  + shownInLog ((isParameterEntity != 0 ? "%" : "&") + juce::String::fromUTF8 (name) + ";"));
        }

        static void XMLCALL attributeDeclaration (void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
            const XML_Char*, int)
        {
            self (userData).stop ("not read as XML: the XML declares attributes");
        }

        const char* const bytes;
        const size_t size;
        XML_Parser parser = nullptr;
        int depth = 0;
        bool inStyle = false;
        std::string styleRun, styleSheet;
        std::vector<SvgReferences::EmbeddedPicture> pictures;
        juce::String problem;
    };
} // namespace

//==============================================================================
juce::String SvgReferences::checkStyle (const juce::String& css)
{
    // Cheap for the values of most attributes, which hold none of these.
    if (! css.containsAnyOf ("(@\\/"))
        return {};

    const auto in = cssInput (css);
    std::u32string text;
    std::vector<std::u32string> links;

    // The blocks open here, as CSS nests them: a block ends only at its own
    // closing bracket. An "@font-face" block at the top, whose fonts
    // librsvg never reads, may embed them as "data:".
    std::u32string open;
    bool inFontFace = false;
    std::u32string prelude; // the top level's text since its last rule, a comment a space

    for (size_t i = 0; i < in.size();)
    {
        const auto c = in[i];

        if (c == '/' && i + 1 < in.size() && in[i + 1] == '*')
        {
            const auto end = in.find (U"*/", i + 2);
            i = end == std::u32string::npos ? in.size() : end + 2;
            prelude += ' ';
        }
        else if (c == '"' || c == '\'')
        {
            const auto content = readCssString (in, i);
            text += c;
            text += content;
            text += c;
            prelude += c + content + c;
        }
        else if (c == '\\' && ! (i + 1 < in.size() && in[i + 1] == '\n'))
        {
            const auto escaped = readCssEscape (in, i);
            text += escaped;
            prelude += escaped;
        }
        else if (c == '(' && endsWithUrl (text))
        {
            // url(: what it names starts after white space; unquoted, it runs
            // to the parenthesis, comments and all.
            text += c;
            for (++i; i < in.size() && isCssSpace (in[i]);)
                ++i;

            std::u32string link;
            if (i < in.size() && (in[i] == '"' || in[i] == '\''))
            {
                link = readCssString (in, i);
            }
            else
            {
                while (i < in.size() && in[i] != ')')
                    link += in[i] == '\\' && ! (i + 1 < in.size() && in[i + 1] == '\n') ? readCssEscape (in, i) : in[i++];
            }

            text += link;
            prelude += U"url()";
            const auto embedsFont = inFontFace && link.size() >= 5 && textOf (link.substr (0, 5)).equalsIgnoreCase ("data:");
            if (! embedsFont)
                links.push_back (std::move (link));
            open += U'(';
        }
        else
        {
            text += c;
            prelude += c;
            ++i;

            if (c == '(' || c == '[' || c == '{')
            {
                if (c == '{' && open.empty())
                    inFontFace = textOf (prelude.substr (0, prelude.size() - 1)).trim().equalsIgnoreCase ("@font-face");
                open += c;
            }
            else if (! open.empty() && c == (open.back() == '(' ? U')' : (open.back() == '[' ? U']' : U'}')))
            {
                open.pop_back();
                inFontFace = inFontFace && ! open.empty();
            }

            if (open.empty() && (c == ';' || c == '{' || c == '}'))
                prelude.clear();
        }
    }

    for (const auto& link : links)
        if (link.empty() || link[0] != '#')
            return "it refers to " + shownInLog (textOf (link)) + " outside the document";

    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c += 32;
    if (text.find (U"@import") != std::u32string::npos)
        return "it imports a style sheet (\"@import\")";

    return {};
}

std::optional<juce::MemoryBlock> SvgReferences::prepare (const void* data, size_t size, size_t maxBytes, juce::String& refusal)
{
    refusal.clear();
    juce::MemoryBlock document (data, size);

    // librsvg inflates it as well, once.
    if (size >= 2 && (unsigned char) document[0] == 0x1f && (unsigned char) document[1] == 0x8b)
    {
        auto inflated = inflatedDocument (static_cast<const char*> (data), size, maxBytes, refusal);
        if (! inflated.has_value())
            return {};
        document = std::move (*inflated);
    }

    // Turned into UTF-8 as librsvg reads it, from its byte order mark.
    if (const auto* start = static_cast<const unsigned char*> (document.getData());
        document.getSize() >= 2 && ((start[0] == 0xff && start[1] == 0xfe) || (start[0] == 0xfe && start[1] == 0xff)))
    {
        auto converted = utf16DocumentInUtf8 (start, document.getSize(), maxBytes, refusal);
        if (! converted.has_value())
            return {};
        document = std::move (*converted);
    }

    const auto* bytes = static_cast<const char*> (document.getData());
    if (const auto declared = declaredEncoding (bytes, document.getSize()))
    {
        // The document's own bytes, not yet known to be UTF-8.
        const auto encoding = Quelm::Utf8Rule::escapedBytes (std::string_view (bytes + declared->first, declared->second - declared->first));
        const auto isLatin1 = [&encoding]
        {
            for (auto name : { "ISO-8859-1", "ISO_8859-1", "ISO8859-1", "LATIN1", "LATIN-1", "ISO-LATIN-1", "L1", "CP819", "IBM819", "ISO-IR-100", "CSISOLATIN1" })
                if (encoding.equalsIgnoreCase (name))
                    return true;
            return false;
        }();
        const auto isWindows1252 = encoding.equalsIgnoreCase ("windows-1252") || encoding.equalsIgnoreCase ("CP1252");

        if (isLatin1 || isWindows1252)
        {
            auto converted = documentInUtf8 (bytes, document.getSize(), *declared, isWindows1252, maxBytes, refusal);
            if (! converted.has_value())
                return {};
            document = std::move (*converted);
        }
    }

    // Its entities written out, no document type is left for librsvg to
    // read otherwise than the check.
    if (! DocumentType::remove (document, maxBytes, refusal))
        return {};

    // As XML has it, the document ends there; what may follow (NUL bytes
    // that some tools leave) is not given to librsvg.
    const auto end = RootEnd::of (static_cast<const char*> (document.getData()), document.getSize(), refusal);
    if (refusal.isNotEmpty())
        return {};
    if (end.has_value() && *end <= document.getSize())
        document.setSize (*end);

    return document;
}

std::optional<std::vector<SvgReferences::EmbeddedPicture>> SvgReferences::check (const void* data, size_t size, juce::String& refusal)
{
    refusal.clear();
    return DocumentReader (static_cast<const char*> (data), size).run (refusal);
}

} // namespace platform
