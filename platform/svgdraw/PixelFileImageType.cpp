/*
 * Lends one caller-owned block of memory to one image at a time. create hands the block out when
 * it is free and large enough, and otherwise falls back to an ordinary software image. A flag
 * shared between the type and the pixel data marks the loan: it is set when the pixel data is
 * constructed and cleared when its last reference goes. Callers can use holds to learn which kind
 * they got.
 */
#include "platform/svgdraw/PixelFileImageType.h"

#include <cstring>

namespace platform
{

namespace
{
    class PixelFileImageData : public juce::ImagePixelData
    {
    public:
        PixelFileImageData (juce::Image::PixelFormat format, int w, int h, unsigned char* at, std::shared_ptr<bool> lentFlag)
            : ImagePixelData (format, w, h), pixels (at), pixelStride (format == juce::Image::RGB ? 3 : format == juce::Image::ARGB ? 4
                                                                                                                                    : 1),
              lineStride (pixelStride * w), lent (std::move (lentFlag))
        {
            *lent = true;
        }

        ~PixelFileImageData() override { *lent = false; }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            // Drawing is about to change the pixels, so listeners such as caches hear of it first.
            sendDataChangeMessage();
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            // For x 2, y 3 in a 10 by 5 ARGB image the offset is 8 + 120 = 128, leaving 72 of 200
            // bytes.
            const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
            bitmap.data = pixels + offset;
            bitmap.size = (size_t) height * (size_t) lineStride - offset;
            bitmap.pixelFormat = pixelFormat;
            bitmap.lineStride = lineStride;
            bitmap.pixelStride = pixelStride;
            if (mode != juce::Image::BitmapData::readOnly)
                sendDataChangeMessage();
        }

        // A copy is an image of its own.
        juce::ImagePixelData::Ptr clone() override
        {
            juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
            const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
            // Copied row by row, as the software image may pad its lines while this block has no
            // gaps.
            for (int row = 0; row < height; ++row)
                std::memcpy (to.getLinePointer (row), pixels + (size_t) row * (size_t) lineStride, (size_t) lineStride);
            return copy.getPixelData();
        }

        // Images that JUCE derives from this one get ordinary memory and do not compete for the
        // block.
        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    private:
        unsigned char* const pixels;
        // The order matters: lineStride is computed from pixelStride, and members are initialised
        // as declared.
        const int pixelStride, lineStride;
        const std::shared_ptr<bool> lent;
    };
} // namespace

PixelFileImageType::PixelFileImageType (unsigned char* file, size_t fileSize) : pixels (file), size (fileSize) { }

juce::ImagePixelData::Ptr PixelFileImageType::create (juce::Image::PixelFormat format, int width, int height, bool clear) const
{
    // Four bytes a pixel are counted for every format, in 64 bits so that large sizes do not wrap:
    // 100 by 50 needs 20000 bytes even as RGB.
    const auto bytes = (juce::uint64) juce::jmax (1, width) * (juce::uint64) juce::jmax (1, height) * 4;
    if (*lent || pixels == nullptr || bytes > size || width <= 0 || height <= 0)
        return juce::SoftwareImageType().create (format, width, height, clear);

    juce::ImagePixelData::Ptr data (new PixelFileImageData (format, width, height, pixels, lent));
    if (clear)
        std::memset (pixels, 0, (size_t) bytes);
    return data;
}

int PixelFileImageType::getTypeID() const
{
    return 0x51534746;
}

bool PixelFileImageType::holds (const juce::Image& image) const
{
    if (! image.isValid())
        return false;
    // Compares the address of the first pixel, so a section that starts elsewhere in the block
    // does not count.
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    return bitmap.data == pixels;
}

} // namespace platform
