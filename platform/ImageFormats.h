#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace platform
{

/** Image formats beyond JUCE's own. JUCE 7 cannot be given more formats, so
    the application registers them here (WebP) and loads images through
    loadFrom, which tries them before JUCE's PNG, JPEG and GIF. Register on
    the message thread before any loading starts; loading may then run on
    any thread. */
class ImageFormats
{
public:
    static void registerFormat (std::unique_ptr<juce::ImageFileFormat> format);

    /** The decoded image, or a null image when no format understands the data. */
    static juce::Image loadFrom (const void* data, size_t size);
    static juce::Image loadFrom (const juce::File& file);

private:
    ImageFormats() = delete;
};

} // namespace platform
