#include "platform/SvgPreparation.h"

#include "platform/ImageFormats.h"
#include "platform/SvgReferences.h"

#include <array>
#include <cstring>
#include <vector>

namespace platform
{

namespace
{
    /** The bytes of base64 text, white space between them skipped and at
        most two "=" at the end; nothing for any other text. */
    std::optional<std::vector<unsigned char>> fromBase64 (const char* text, size_t length)
    {
        static const auto values = []
        {
            std::array<signed char, 256> table {};
            table.fill (-1);
            const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i)
                table[(unsigned char) alphabet[i]] = (signed char) i;
            return table;
        }();

        std::vector<unsigned char> digits;
        digits.reserve (length);
        size_t padding = 0;
        for (size_t i = 0; i < length; ++i)
        {
            const auto c = (unsigned char) text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            if (c == '=')
                ++padding;
            else if (values[c] < 0 || padding > 0)
                return {};
            else
                digits.push_back ((unsigned char) values[c]);
        }
        if (padding > 2 || (padding > 0 && (digits.size() + padding) % 4 != 0) || digits.size() % 4 == 1)
            return {};

        std::vector<unsigned char> bytes;
        bytes.reserve (digits.size() / 4 * 3 + 2);
        size_t i = 0;
        for (; i + 4 <= digits.size(); i += 4)
        {
            const auto bits = ((unsigned int) digits[i] << 18) | ((unsigned int) digits[i + 1] << 12) | ((unsigned int) digits[i + 2] << 6) | digits[i + 3];
            bytes.push_back ((unsigned char) (bits >> 16));
            bytes.push_back ((unsigned char) (bits >> 8));
            bytes.push_back ((unsigned char) bits);
        }
        if (const auto left = digits.size() - i; left >= 2)
        {
            const auto bits = ((unsigned int) digits[i] << 18) | ((unsigned int) digits[i + 1] << 12) | (left == 3 ? (unsigned int) digits[i + 2] << 6 : 0u);
            bytes.push_back ((unsigned char) (bits >> 16));
            if (left == 3)
                bytes.push_back ((unsigned char) (bits >> 8));
        }
        return bytes;
    }

    void writeBase64 (juce::MemoryOutputStream& out, const unsigned char* bytes, size_t size)
    {
        static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        text.reserve ((size + 2) / 3 * 4);
        size_t i = 0;
        for (; i + 3 <= size; i += 3)
        {
            const auto bits = ((unsigned int) bytes[i] << 16) | ((unsigned int) bytes[i + 1] << 8) | bytes[i + 2];
            text += alphabet[(bits >> 18) & 63];
            text += alphabet[(bits >> 12) & 63];
            text += alphabet[(bits >> 6) & 63];
            text += alphabet[bits & 63];
        }
        if (i < size)
        {
            const auto bits = ((unsigned int) bytes[i] << 16) | (i + 1 < size ? (unsigned int) bytes[i + 1] << 8 : 0u);
            text += alphabet[(bits >> 18) & 63];
            text += alphabet[(bits >> 12) & 63];
            text += i + 1 < size ? alphabet[(bits >> 6) & 63] : '=';
            text += '=';
        }
        out.write (text.data(), text.size());
    }

    /** The bytes of a "data:" address of a PNG or JPEG picture in base64;
        nothing for any other. */
    std::optional<std::vector<unsigned char>> embeddedPicture (const juce::String& link)
    {
        const auto comma = link.indexOfChar (',');
        const auto format = link.substring (5, comma).trim();
        const auto semicolon = format.indexOfChar (';');
        const auto type = format.substring (0, semicolon).trim();

        if (comma < 0 || ! format.substring (semicolon + 1).trim().equalsIgnoreCase ("base64")
            || ! (type.equalsIgnoreCase ("image/png") || type.equalsIgnoreCase ("image/jpeg")))
            return {};

        // The text after the first comma, found among the bytes: the index
        // above counts characters.
        const auto* text = link.toRawUTF8();
        const auto textBytes = link.getNumBytesAsUTF8();
        const auto* digits = static_cast<const char*> (std::memchr (text, ',', textBytes)) + 1;
        return fromBase64 (digits, textBytes - (size_t) (digits - text));
    }

    /** The embedded picture's bytes written again here as a link of the
        format its bytes begin as: librsvg hands PNG or JPEG to gdk-pixbuf,
        and the drawing process decodes them under its limits. Nothing, with
        the reason, for bytes of another format or beyond the limits as the
        picture's header declares them. */
    bool writeEmbeddedPicture (juce::MemoryOutputStream& out, const juce::String& link, juce::int64& pixels, juce::String& refusal)
    {
        const auto bytes = embeddedPicture (link);
        if (! bytes.has_value())
        {
            refusal = "an embedded picture that is not PNG or JPEG in base64";
            return false;
        }

        static const unsigned char pngStart[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        static const unsigned char jpegStart[] { 0xff, 0xd8, 0xff };
        const auto beginsAs = [&bytes] (const unsigned char* start, size_t length)
        {
            return bytes->size() >= length && std::memcmp (bytes->data(), start, length) == 0;
        };
        const auto* type = beginsAs (pngStart, sizeof (pngStart)) ? "png" : beginsAs (jpegStart, sizeof (jpegStart)) ? "jpeg"
                                                                                                                     : nullptr;
        if (type == nullptr)
        {
            refusal = "an embedded picture whose bytes are not PNG or JPEG";
            return false;
        }

        // Counted as the header declares it before anything is decoded.
        const auto declared = ImageFormats::readSize (bytes->data(), bytes->size());
        if (! declared.has_value())
        {
            refusal = "an embedded picture of unknown size";
            return false;
        }
        if (auto tooLarge = SvgPreparation::sizeRefusal (declared->x, declared->y); tooLarge.isNotEmpty())
        {
            refusal = "an embedded picture of " + tooLarge;
            return false;
        }

        pixels += (juce::int64) declared->x * declared->y;
        if (pixels > SvgPreparation::maxPicturePixels)
        {
            refusal = "embedded pictures of more than " + juce::String (SvgPreparation::maxPicturePixels) + " pixels";
            return false;
        }

        out << "data:image/" << type << ";base64,";
        writeBase64 (out, bytes->data(), bytes->size());
        return true;
    }
} // namespace

//==============================================================================
juce::String SvgPreparation::sizeRefusal (int width, int height)
{
    const auto pixels = juce::String (width) + " x " + juce::String (height) + " pixels";

    if (width <= 0 || height <= 0)
        return pixels + ", an empty picture";

    if (width > maxPictureSide || height > maxPictureSide)
        return pixels + ", more than " + juce::String (maxPictureSide) + " on a side";

    return {};
}

std::optional<juce::MemoryBlock> SvgPreparation::document (const void* data, size_t size, juce::String& refusal)
{
    refusal.clear();

    // Compressed, in UTF-16 or Latin-1, with entities or followed by NUL
    // bytes, it is read, judged and drawn in the one form that librsvg and
    // the check read alike.
    auto prepared = SvgReferences::prepare (data, size, maxDocumentBytes, refusal);
    if (! prepared.has_value())
        return {};

    // Only pictures of ours are read from outside the document: each is
    // spliced in where its link was written, and every other byte is given
    // to librsvg as the document has it.
    const auto pictures = SvgReferences::check (prepared->getData(), prepared->getSize(), refusal);
    if (! pictures.has_value())
        return {};

    if (pictures->empty())
        return prepared;

    juce::MemoryOutputStream document;
    const auto* bytes = static_cast<const char*> (prepared->getData());
    juce::int64 pixels = 0;
    size_t written = 0;

    for (const auto& picture : *pictures)
    {
        document.write (bytes + written, picture.begin - written);
        if (! writeEmbeddedPicture (document, picture.link, pixels, refusal))
            return {};
        written = picture.end;
    }
    document.write (bytes + written, prepared->getSize() - written);

    return document.getMemoryBlock();
}

} // namespace platform
