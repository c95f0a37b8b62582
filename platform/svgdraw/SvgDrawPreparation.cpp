extern "C"
{
#include "SvgDrawPreparation.h"
}

#include "platform/ImageFormats.h"
#include "platform/SvgPreparation.h"
#include "platform/gin/WEBPImageFormat.h"
#include "platform/svgdraw/PixelFileImageType.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <emmintrin.h>

namespace
{
void svgPrepareSetError (char* error, size_t errorSize, const char* text)
{
    if (errorSize == 0)
        return;
    std::strncpy (error, text, errorSize - 1);
    error[errorSize - 1] = '\0';
}

/** Bytes copied into the memory file without reading its lines into this
    core's cache first: the program has just read them on its own. */
void svgStreamInto (unsigned char* to, const unsigned char* from, size_t bytes)
{
    size_t done = 0;
    if ((reinterpret_cast<uintptr_t> (to) & 15) == 0)
    {
        for (; done + 16 <= bytes; done += 16)
            _mm_stream_si128 (reinterpret_cast<__m128i*> (to + done), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (from + done)));
        _mm_sfence();
    }
    std::memcpy (to + done, from + done, bytes - done);
}

// Where the usual icons are decoded before they go to the memory file.
constexpr size_t svgDecodeBufferBytes = 1024 * 1024;
} // namespace

int quelm_svg_prepare_document (const void* data, size_t size, unsigned char** prepared, size_t* preparedSize,
    char* error, size_t errorSize)
{
    *prepared = nullptr;
    *preparedSize = 0;
    try
    {
        juce::String refusal;
        const auto document = platform::SvgPreparation::document (data, size, refusal);
        if (! document.has_value())
        {
            svgPrepareSetError (error, errorSize, refusal.toRawUTF8());
            return -1;
        }

        *prepared = static_cast<unsigned char*> (std::malloc (document->getSize() > 0 ? document->getSize() : 1));
        if (*prepared == nullptr)
            throw std::bad_alloc();
        std::memcpy (*prepared, document->getData(), document->getSize());
        *preparedSize = document->getSize();
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        // The address space is bounded here: what reading it needs past
        // that refuses the document.
        svgPrepareSetError (error, errorSize, "reading it needs more memory than the drawing process may have");
        return -1;
    }
}

int quelm_svg_decode_picture (const void* data, size_t size, int maxSide, unsigned char* pixels, size_t pixelsSize,
    int* width, int* height, int* opaque, char* error, size_t errorSize)
{
    *width = *height = *opaque = 0;
    svgPrepareSetError (error, errorSize, "");
    try
    {
        // WebP is decoded by the format that the program registers for itself.
        static const bool webpRegistered = []
        {
            platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
            return true;
        }();
        juce::ignoreUnused (webpRegistered);

        // Nothing is decoded that no decoder sizes within the limits.
        juce::String refusal;
        const auto found = platform::ImageFormats::readSize (data, size, refusal);
        if (found.has_value())
            refusal = platform::SvgPreparation::sizeRefusal (found->x, found->y);
        if (! found.has_value() || refusal.isNotEmpty())
        {
            svgPrepareSetError (error, errorSize, refusal.toRawUTF8());
            return -1;
        }

        *width = found->x;
        *height = found->y;
        if ((juce::uint64) found->x * (juce::uint64) found->y * 4 > pixelsSize)
            return 1;

        // Decoded into memory of this process's own, which stays in its
        // cache, then streamed into the memory file.
        const auto pictureBytes = (size_t) found->x * (size_t) found->y * 4;
        static std::vector<unsigned char> buffer;
        const auto buffered = pictureBytes <= svgDecodeBufferBytes;
        if (buffered && buffer.size() < svgDecodeBufferBytes)
            buffer.resize (svgDecodeBufferBytes);
        const platform::PixelFileImageType intoFile (buffered ? buffer.data() : pixels, buffered ? buffer.size() : pixelsSize);
        auto image = platform::ImageFormats::loadFrom (data, size, maxSide, refusal, intoFile);
        // The decoders give these two; anything else goes as ARGB.
        if (image.isValid() && image.getFormat() != juce::Image::ARGB && image.getFormat() != juce::Image::RGB)
            image = image.convertedToFormat (juce::Image::ARGB);
        if (! image.isValid() || (juce::uint64) image.getWidth() * (juce::uint64) image.getHeight() * 4 > pixelsSize)
        {
            svgPrepareSetError (error, errorSize, refusal.toRawUTF8());
            return -1;
        }

        *width = image.getWidth();
        *height = image.getHeight();
        *opaque = image.getFormat() != juce::Image::ARGB;
        // Rows with no gap: four bytes a pixel, or three (blue, green, red)
        // without alpha, as both images keep them.
        if (intoFile.holds (image))
        {
            if (buffered)
                svgStreamInto (pixels, buffer.data(), (size_t) image.getWidth() * (size_t) image.getHeight() * (*opaque ? 3u : 4u));
            return 0;
        }
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
        const auto rowBytes = (size_t) bitmap.width * (size_t) bitmap.pixelStride;
        for (int y = 0; y < bitmap.height; ++y)
            std::memcpy (pixels + (size_t) y * rowBytes, bitmap.getLinePointer (y), rowBytes);
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        svgPrepareSetError (error, errorSize, "decoding it needs more memory than the drawing process may have");
        return -1;
    }
}
