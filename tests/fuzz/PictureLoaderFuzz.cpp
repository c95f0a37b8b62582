// libFuzzer target of the loader of pictures from outside, as the icon
// loader calls it: the bytes as a raster file (PictureLimits::loadImage) and
// as an SVG file (PictureLimits::loadSvg, then drawn as gin::svgToImage does
// with JUCE's SVG reader). Built and run by scripts/fuzz-pictures.sh, never
// part of the test runner.

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/gin/ImageEffects.h"
#include "platform/gin/WEBPImageFormat.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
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
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The message thread is this one, as the SVG reader's components want,
    // and WebP is registered as the application does at its start.
    juce::MessageManager::getInstance();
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

    // Every pixel is read, so that one never written is seen by the sanitizers.
    const auto image = platform::PictureLimits::loadImage (file, refusal);
    if (image.isValid())
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        volatile int sum = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width * pixels.pixelStride; ++x)
                sum = sum + pixels.getLinePointer (y)[x];
    }

    if (const auto svg = platform::PictureLimits::loadSvg (file, refusal))
        gin::svgToImage (*svg, 216, 216);

    return 0;
}
