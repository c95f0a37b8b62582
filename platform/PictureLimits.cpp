#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/RaceSteps.h"
#include "platform/SvgDrawing.h"

#include <vector>

namespace platform
{

namespace
{
    /** Why a picture is not drawn at that size; empty when it may be. */
    juce::String drawingSizeRefusal (int width, int height)
    {
        const auto pixels = juce::String (width) + " x " + juce::String (height) + " pixels";
        if (width <= 0 || height <= 0)
            return pixels + ", an empty picture";
        if (width > PictureLimits::maxSide || height > PictureLimits::maxSide)
            return pixels + ", more than " + juce::String (PictureLimits::maxSide) + " on a side";
        return {};
    }
} // namespace

//==============================================================================
std::optional<juce::MemoryBlock> PictureLimits::readFile (const juce::File& file, juce::String& refusal)
{
    refusal.clear();

    if (file == juce::File() || ! file.existsAsFile())
        return {};

    juce::FileInputStream input (file);
    if (! input.openedOk())
        return {};

    // The length stated at the path refuses a large file before it is read;
    // what was opened is then read to its end, up to one byte past the limit.
    // (readIntoMemoryBlock would stop at the length at the path, which a new
    // picture renamed over the old one changes.)
    if (input.getTotalLength() > maxFileBytes)
    {
        refusal = "its " + juce::String (input.getTotalLength()) + " bytes are more than " + juce::String (maxFileBytes);
        return {};
    }

    juce::MemoryBlock data;
    std::vector<char> buffer (1 << 16);

    for (int read; (juce::int64) data.getSize() <= maxFileBytes
                   && (read = input.read (buffer.data(), (int) buffer.size())) > 0;)
        data.append (buffer.data(), (size_t) read);

    if ((juce::int64) data.getSize() > maxFileBytes)
    {
        refusal = "it is more than " + juce::String (maxFileBytes) + " bytes";
        return {};
    }

    return data;
}

std::optional<juce::Point<int>> PictureLimits::readSize (const void* data, size_t size)
{
    return ImageFormats::readSize (data, size);
}

juce::Image PictureLimits::loadImage (const juce::File& file, juce::String& refusal)
{
    RaceSteps::reach ("picture-before-decode", file.getFullPathName());
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    return loadImage (data->getData(), data->getSize(), refusal);
}

juce::Image PictureLimits::loadImage (const void* data, size_t dataSize, juce::String& refusal)
{
    refusal.clear();

    if ((juce::int64) dataSize > maxFileBytes)
    {
        refusal = "it is more than " + juce::String (maxFileBytes) + " bytes";
        return {};
    }

    if (data == nullptr || dataSize == 0)
        return {};

    // Sized, judged and decoded in the drawing process: this one hands no
    // picture from outside to a decoder.
    return SvgDrawing::decodeFromOutside (data, dataSize, maxSide, refusal);
}

void PictureLimits::loadEach (const NextPicture& next, const PictureDone& done)
{
    // Refused here as loadImage refuses them, in their turn.
    SvgDrawing::decodeEachFromOutside (
        maxSide, [&next]() -> std::optional<SvgDrawing::PictureBytes>
        {
            auto bytes = next();
            if (! bytes.has_value())
                return {};
            SvgDrawing::PictureBytes picture;
            if ((juce::int64) bytes->getSize() > maxFileBytes)
                picture.refused = "it is more than " + juce::String (maxFileBytes) + " bytes";
            else if (bytes->isEmpty())
                picture.refused = juce::String();
            else
                picture.bytes = std::move (*bytes);
            return picture;
        },
        done);
}

juce::Image PictureLimits::loadSvg (const juce::File& file, int width, int height, juce::String& refusal, bool shrink)
{
    RaceSteps::reach ("picture-before-draw", file.getFullPathName());
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    return drawSvg (data->getData(), data->getSize(), width, height, refusal, shrink);
}

juce::Image PictureLimits::drawSvg (const void* data, size_t size, int width, int height, juce::String& refusal, bool shrink)
{
    refusal.clear();

    if (auto tooLarge = drawingSizeRefusal (width, height); tooLarge.isNotEmpty())
    {
        refusal = "asked to draw it at " + tooLarge;
        return {};
    }

    if ((juce::int64) size > maxFileBytes)
    {
        refusal = "it is more than " + juce::String (maxFileBytes) + " bytes";
        return {};
    }

    // The document is read, judged and drawn in the drawing process: this
    // one hands no outside SVG to an XML reader.
    return SvgDrawing::drawFromOutside (data, size, width, height, shrink, refusal);
}

} // namespace platform
