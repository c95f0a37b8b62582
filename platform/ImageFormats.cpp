#include "platform/ImageFormats.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

// The decoders write JUCE's pixels directly: BGR(A) in memory on
// little-endian machines, with alpha premultiplied in ARGB images.
static_assert (JUCE_LITTLE_ENDIAN, "the decoders write pixels in little-endian byte order");

namespace platform
{

namespace
{
    std::vector<std::unique_ptr<juce::ImageFileFormat>>& registeredFormats()
    {
        static std::vector<std::unique_ptr<juce::ImageFileFormat>> formats;
        return formats;
    }

    using Bytes = const juce::uint8*;

    bool startsWith (const void* data, size_t size, const char* signature, size_t length)
    {
        return size >= length && std::memcmp (data, signature, length) == 0;
    }

    bool isPng (const void* data, size_t size) { return startsWith (data, size, "\x89PNG\r\n\x1a\n", 8); }
    bool isJpeg (const void* data, size_t size) { return startsWith (data, size, "\xff\xd8\xff", 3); }
    bool isGif (const void* data, size_t size)
    {
        return startsWith (data, size, "GIF87a", 6) || startsWith (data, size, "GIF89a", 6);
    }
    bool isWebP (const void* data, size_t size)
    {
        return startsWith (data, size, "RIFF", 4) && size >= 12 && std::memcmp (static_cast<Bytes> (data) + 8, "WEBP", 4) == 0;
    }

    bool isDecodable (juce::Point<int> size, int maxSide)
    {
        return size.x > 0 && size.y > 0 && size.x <= maxSide && size.y <= maxSide;
    }

    /** Side lengths as the decoders give them, kept below what an int holds:
        only their comparison with the limits matters. */
    juce::Point<int> sizeOf (juce::uint64 width, juce::uint64 height)
    {
        const auto clamp = [] (juce::uint64 v)
        {
            return (int) juce::jmin<juce::uint64> (v, 1 << 30);
        };
        return { clamp (width), clamp (height) };
    }

    //==============================================================================
    // PNG: libpng's simplified API, which catches its own errors.
    class PngReader
    {
    public:
        PngReader (const void* data, size_t size)
        {
            png.version = PNG_IMAGE_VERSION;
            opened = png_image_begin_read_from_memory (&png, data, size) != 0;
        }

        ~PngReader() { png_image_free (&png); }

        std::optional<juce::Point<int>> getSize() const
        {
            if (! opened)
                return {};
            return sizeOf (png.width, png.height);
        }

        juce::Image decode()
        {
            // A palette entry or colour made transparent counts as alpha, as JUCE's reader had it.
            const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
            png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
            // Without a gamma chunk, 16-bit samples are sRGB as 8-bit ones, not linear.
            png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

            juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, (int) png.width, (int) png.height, false,
                juce::SoftwareImageType());
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            if (png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
                return {};

            if (alpha)
                for (int y = 0; y < pixels.height; ++y)
                    for (int x = 0; x < pixels.width; ++x)
                        reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();

            return image;
        }

    private:
        png_image png {};
        bool opened = false;

        JUCE_DECLARE_NON_COPYABLE (PngReader)
    };

    //==============================================================================
    // JPEG: libjpeg ends the decoding on a fatal error; its error_exit must not
    // return, so it jumps back to the step that called into libjpeg. The steps
    // hold no C++ objects, whose destructors the jump would skip.
    constexpr int maxJpegScans = 500; // libjpeg-turbo's advice: each scan may go over all the picture

    struct JpegErrors : jpeg_error_mgr
    {
        std::jmp_buf jump;
    };

    [[noreturn]] void jpegFail (j_common_ptr info) { std::longjmp (static_cast<JpegErrors*> (info->err)->jump, 1); }

    void jpegQuiet (j_common_ptr) { }

    void jpegProgress (j_common_ptr info)
    {
        if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
            jpegFail (info);
    }

    class JpegReader
    {
    public:
        JpegReader (const void* data, size_t size)
        {
            info.err = jpeg_std_error (&errors);
            errors.error_exit = jpegFail;
            errors.output_message = jpegQuiet;
            progress.progress_monitor = jpegProgress;
            opened = readHeader (data, size);
        }

        ~JpegReader() { jpeg_destroy_decompress (&info); }

        std::optional<juce::Point<int>> getSize() const
        {
            if (! opened)
                return {};
            return sizeOf (info.image_width, info.image_height);
        }

        juce::Image decode()
        {
            juce::Image image (juce::Image::RGB, (int) info.image_width, (int) info.image_height, false, juce::SoftwareImageType());
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            return readLines (pixels.data, pixels.lineStride) ? image : juce::Image();
        }

    private:
        bool readHeader (const void* data, size_t size)
        {
            if (setjmp (errors.jump) != 0)
                return false;

            jpeg_create_decompress (&info);
            info.progress = &progress;
            jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
            return jpeg_read_header (&info, TRUE) == JPEG_HEADER_OK;
        }

        bool readLines (juce::uint8* pixels, int lineStride)
        {
            if (setjmp (errors.jump) != 0)
                return false;

            info.out_color_space = JCS_EXT_BGR;
            jpeg_start_decompress (&info);

            if (info.output_width != info.image_width || info.output_height != info.image_height || info.output_components != 3)
                return false;

            while (info.output_scanline < info.output_height)
            {
                JSAMPROW line = pixels + (size_t) info.output_scanline * (size_t) lineStride;
                jpeg_read_scanlines (&info, &line, 1);
            }

            jpeg_finish_decompress (&info);
            return true;
        }

        jpeg_decompress_struct info {};
        JpegErrors errors {};
        jpeg_progress_mgr progress {};
        bool opened = false;

        JUCE_DECLARE_NON_COPYABLE (JpegReader)
    };

    //==============================================================================
    // GIF: giflib, read up to the first picture, whose size it gives.
    class GifReader
    {
    public:
        GifReader (const void* data, size_t size) : bytes (static_cast<Bytes> (data)), length (size)
        {
            int error = 0;
            gif = DGifOpen (this, read, &error);
            opened = gif != nullptr && gif->SWidth > 0 && gif->SHeight > 0 && readToFirstPicture();
        }

        ~GifReader()
        {
            int error = 0;
            if (gif != nullptr)
                DGifCloseFile (gif, &error);
        }

        std::optional<juce::Point<int>> getSize() const
        {
            if (! opened)
                return {};
            return sizeOf ((juce::uint64) gif->Image.Width, (juce::uint64) gif->Image.Height);
        }

        juce::Image decode()
        {
            const auto* colours = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
            if (colours == nullptr)
                return {};

            // Indices beyond the colour table are black.
            juce::PixelARGB palette[256];
            for (auto& entry : palette)
                entry.setARGB (0xff, 0, 0, 0);
            for (int i = 0; i < juce::jmin (colours->ColorCount, 256); ++i)
                palette[i].setARGB (0xff, colours->Colors[i].Red, colours->Colors[i].Green, colours->Colors[i].Blue);

            const bool alpha = transparent >= 0;
            if (alpha)
                palette[transparent].setARGB (0, 0, 0, 0);

            const int width = gif->Image.Width, height = gif->Image.Height;
            juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false, juce::SoftwareImageType());
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            std::vector<GifPixelType> line ((size_t) width);

            // Interlaced pictures come in four passes of rows.
            static const int firstRows[] = { 0, 4, 2, 1 }, rowSteps[] = { 8, 8, 4, 2 };
            const int passes = gif->Image.Interlace ? 4 : 1;

            for (int pass = 0; pass < passes; ++pass)
            {
                for (int y = passes == 1 ? 0 : firstRows[pass]; y < height; y += passes == 1 ? 1 : rowSteps[pass])
                {
                    if (DGifGetLine (gif, line.data(), width) == GIF_ERROR)
                        return {};

                    for (int x = 0; x < width; ++x)
                    {
                        const auto& colour = palette[line[(size_t) x]];
                        if (alpha)
                            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->set (colour);
                        else
                            reinterpret_cast<juce::PixelRGB*> (pixels.getPixelPointer (x, y))->set (colour);
                    }
                }
            }

            return image;
        }

    private:
        static int read (GifFileType* file, GifByteType* to, int count)
        {
            auto& self = *static_cast<GifReader*> (file->UserData);
            const auto n = juce::jmin ((size_t) juce::jmax (0, count), self.length - self.position);
            std::memcpy (to, self.bytes + self.position, n);
            self.position += n;
            return (int) n;
        }

        /** Reads the blocks before the first picture and its descriptor; the
            graphic control extension before it says which colour is transparent. */
        bool readToFirstPicture()
        {
            for (;;)
            {
                GifRecordType type = UNDEFINED_RECORD_TYPE;
                if (DGifGetRecordType (gif, &type) == GIF_ERROR)
                    return false;

                if (type == IMAGE_DESC_RECORD_TYPE)
                    return DGifGetImageDesc (gif) != GIF_ERROR;

                if (type != EXTENSION_RECORD_TYPE)
                    return false;

                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension (gif, &code, &block) == GIF_ERROR)
                    return false;

                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr)
                {
                    GraphicsControlBlock control;
                    if (DGifExtensionToGCB ((size_t) block[0], block + 1, &control) == GIF_OK)
                        transparent = control.TransparentColor;
                }

                while (block != nullptr)
                    if (DGifGetExtensionNext (gif, &block) == GIF_ERROR)
                        return false;
            }
        }

        Bytes bytes;
        size_t length, position = 0;
        GifFileType* gif = nullptr;
        int transparent = NO_TRANSPARENT_COLOR;
        bool opened = false;

        JUCE_DECLARE_NON_COPYABLE (GifReader)
    };

    /** Reads the size with the decoder's own header reading, then decodes when
        it is within the limit, and gives the picture only at that size. */
    template <typename Reader>
    juce::Image decodeWith (const void* data, size_t size, int maxSide)
    {
        Reader reader (data, size);
        const auto expected = reader.getSize();
        if (! expected.has_value() || ! isDecodable (*expected, maxSide))
            return {};

        auto image = reader.decode();
        return image.isValid() && image.getBounds() == juce::Rectangle<int> (expected->x, expected->y) ? image : juce::Image();
    }

    std::optional<juce::Point<int>> webpSize (const void* data, size_t size)
    {
        int width = 0, height = 0;
        if (WebPGetInfo (static_cast<const uint8_t*> (data), size, &width, &height) == 0)
            return {};
        return sizeOf ((juce::uint64) juce::jmax (0, width), (juce::uint64) juce::jmax (0, height));
    }
} // namespace

void ImageFormats::registerFormat (std::unique_ptr<juce::ImageFileFormat> format)
{
    if (format != nullptr)
        registeredFormats().push_back (std::move (format));
}

std::optional<juce::Point<int>> ImageFormats::readSize (const void* data, size_t size)
{
    if (data == nullptr)
        return {};
    if (isPng (data, size))
        return PngReader (data, size).getSize();
    if (isJpeg (data, size))
        return JpegReader (data, size).getSize();
    if (isGif (data, size))
        return GifReader (data, size).getSize();
    if (isWebP (data, size))
        return webpSize (data, size);
    return {};
}

juce::Image ImageFormats::loadFrom (const void* data, size_t size, int maxSide)
{
    if (data == nullptr || size == 0)
        return {};
    if (isPng (data, size))
        return decodeWith<PngReader> (data, size, maxSide);
    if (isJpeg (data, size))
        return decodeWith<JpegReader> (data, size, maxSide);
    if (isGif (data, size))
        return decodeWith<GifReader> (data, size, maxSide);

    // The registered formats (WebP) decode at the size their header gives.
    const auto expected = readSize (data, size);
    if (! expected.has_value() || ! isDecodable (*expected, maxSide))
        return {};

    for (auto& format : registeredFormats())
    {
        juce::MemoryInputStream probe (data, size, false);
        if (format->canUnderstand (probe))
        {
            juce::MemoryInputStream input (data, size, false);
            auto image = format->decodeImage (input);
            return image.getBounds() == juce::Rectangle<int> (expected->x, expected->y) ? image : juce::Image();
        }
    }

    return {};
}

juce::Image ImageFormats::loadFrom (const juce::File& file, int maxSide)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    return loadFrom (data.getData(), data.getSize(), maxSide);
}

} // namespace platform
