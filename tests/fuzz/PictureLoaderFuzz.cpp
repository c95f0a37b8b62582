// libFuzzer target of the loader of pictures from outside, as the icon
// loader calls it: the bytes as a raster file (PictureLimits::loadImage, and
// twice through loadEach, each as the picture alone), as
// an SVG file (PictureLimits::loadSvg: its references judged, then drawn
// with librsvg through platform::SvgDrawing), and as the text the reference
// filter judges (SvgReferences: the document, and the bytes as CSS). Built
// and run by scripts/fuzz-pictures.sh, never part of the test runner.

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/SvgReferences.h"
#include "platform/UntrustedText.h"
#include "platform/gin/WEBPImageFormat.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace
{
juce::File pictureFileForFuzzing()
{
    // In memory where there is a memory file system: a file is written for every input.
    const juce::File shm ("/dev/shm");
    const auto folder = (shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory))
                            .getChildFile ("picture-fuzz-" + juce::String (::getpid()));
    folder.createDirectory();
    return folder.getChildFile ("picture");
}
/** Every pixel is read, so that one never written is seen by the sanitizers. */
void readEveryPixel (const juce::Image& image)
{
    if (! image.isValid())
        return;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    volatile int sum = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width * pixels.pixelStride; ++x)
            sum = sum + pixels.getLinePointer (y)[x];
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // WebP is registered as the application does at its start.
    platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
    std::atexit ([]
        {
            pictureFileForFuzzing().getParentDirectory().deleteRecursively();
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto file = pictureFileForFuzzing();
    if (! file.replaceWithData (data, size))
        std::abort();

    juce::String refusal;

    // The embedded pictures found must lie within the document, in order.
    if (const auto pictures = platform::SvgReferences::check (data, size, refusal))
    {
        size_t previousEnd = 0;
        for (const auto& picture : *pictures)
        {
            if (picture.begin < previousEnd || picture.end < picture.begin || picture.end > size)
                std::abort();
            previousEnd = picture.end;
        }
    }
    else if (refusal.isEmpty())
    {
        std::abort();
    }

    // The bytes as CSS, as a style sheet or attribute would hold them: whole
    // UTF-8 only, as expat hands them on (a juce::String of broken UTF-8 is
    // read past its end by JUCE itself).
    if (const auto css = Quelm::UntrustedText::fromUtf8 (data, std::min (size, (std::size_t) 65536)))
        juce::ignoreUnused (platform::SvgReferences::checkStyle (*css));

    // Decoded in the drawing process, which bears no sanitizers: here too.
    readEveryPixel (platform::ImageFormats::loadFrom (data, size, platform::PictureLimits::maxSide, refusal));
    const auto alone = platform::PictureLimits::loadImage (file, refusal);
    readEveryPixel (alone);

    // Handed over twice in turn, as the icon loader hands its pictures over:
    // each comes back as the picture alone did.
    const auto aloneRefusal = refusal;
    int handed = 0;
    platform::PictureLimits::loadEach ([&]() -> std::optional<juce::MemoryBlock>
        {
            if (handed == 2)
                return {};
            ++handed;
            return juce::MemoryBlock (data, size);
        },
        [&] (juce::Image image, const juce::String& inTurn)
        {
            if (inTurn != aloneRefusal || image.isValid() != alone.isValid()
                || (image.isValid() && (image.getBounds() != alone.getBounds() || image.getFormat() != alone.getFormat())))
                std::abort();
            readEveryPixel (image);
            return true;
        });

    // As the icon loader asks, and as the plug-in header asks.
    readEveryPixel (platform::PictureLimits::loadSvg (file, 216, 216, refusal));
    readEveryPixel (platform::PictureLimits::loadSvg (file, 96, 24, refusal, true));

    return 0;
}
