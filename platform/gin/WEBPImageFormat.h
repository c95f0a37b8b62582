#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gin
{

/** WebP images through libwebp: decodes lossy, lossless and alpha images,
    writes lossy images at the given quality (0 ... 100). JUCE 7 keeps a
    fixed list of image formats, so this format is used through
    platform::ImageFormats rather than juce::ImageFileFormat::loadFrom. */
class WEBPImageFormat : public juce::ImageFileFormat
{
public:
    explicit WEBPImageFormat (float quality = 80.0f);

    juce::String getFormatName() override;
    bool canUnderstand (juce::InputStream&) override;
    bool usesFileExtension (const juce::File&) override;
    juce::Image decodeImage (juce::InputStream&) override;
    bool writeImageToStream (const juce::Image&, juce::OutputStream&) override;

private:
    float quality;
};

} // namespace gin
