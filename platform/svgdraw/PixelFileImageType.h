#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace platform
{

/** Images whose pixels are a block of the drawing process's memory, row
    after row with no gap, as the program reads them in the memory file: a
    picture decoded into one goes there in a single copy of the whole block.
    One at a time, while the block holds it; any other is made as JUCE makes
    its own. */
class PixelFileImageType : public juce::ImageType
{
public:
    PixelFileImageType (unsigned char* pixels, size_t size);

    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool clear) const override;
    int getTypeID() const override;

    /** Whether the image's pixels are those in the file. */
    bool holds (const juce::Image& image) const;

private:
    unsigned char* const pixels;
    const size_t size;
    // Set while an image has the file; shared with it, which may outlive this.
    const std::shared_ptr<bool> lent = std::make_shared<bool> (false);
};

} // namespace platform
