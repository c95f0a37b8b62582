#include "platform/ImageFormats.h"
#include "platform/Utf8Rule.h"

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

    juce::String pixelsOf (juce::Point<int> size) { return juce::String (size.x) + " x " + juce::String (size.y) + " pixels"; }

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

    juce::uint32 pngChunkLength (Bytes at) noexcept
    {
        return ((juce::uint32) at[0] << 24) | ((juce::uint32) at[1] << 16) | ((juce::uint32) at[2] << 8) | at[3];
    }

    /** Text and colour profiles, which libpng inflates (each up to its limit
        on a chunk) though drawing uses none of them; its simplified API
        cannot be told to skip them. */
    bool isUnusedPngChunk (Bytes type) noexcept
    {
        for (const auto* unused : { "tEXt", "zTXt", "iTXt", "iCCP" })
            if (std::memcmp (type, unused, 4) == 0)
                return true;
        return false;
    }

    /** The PNG without its unused chunks, when it has any: from the first
        chunk on that is cut short or past the end, as it is, for libpng to
        judge. Empty when there is nothing to leave out. */
    std::vector<juce::uint8> pngWithoutUnusedChunks (Bytes bytes, size_t size)
    {
        std::vector<juce::uint8> kept;
        size_t at = 8, copiedTo = 0;
        while (size - at >= 12)
        {
            const auto length = (size_t) pngChunkLength (bytes + at);
            if (length > size - at - 12)
                break;
            const auto end = at + 12 + length;
            if (isUnusedPngChunk (bytes + at + 4))
            {
                if (kept.empty())
                    kept.reserve (size);
                kept.insert (kept.end(), bytes + copiedTo, bytes + at);
                copiedTo = end;
            }
            at = end;
        }
        if (copiedTo > 0)
            kept.insert (kept.end(), bytes + copiedTo, bytes + size);
        return kept;
    }

    class PngReader
    {
    public:
        static constexpr const char* name = "libpng";

        PngReader (const void* data, size_t size) : withoutUnused (pngWithoutUnusedChunks (static_cast<Bytes> (data), size))
        {
            png.version = PNG_IMAGE_VERSION;
            opened = withoutUnused.empty() ? png_image_begin_read_from_memory (&png, data, size) != 0
                                           : png_image_begin_read_from_memory (&png, withoutUnused.data(), withoutUnused.size()) != 0;
        }

        juce::String getError() const { return Quelm::Utf8Rule::escapedBytes (png.message); }

        ~PngReader() { png_image_free (&png); }

        std::optional<juce::Point<int>> getSize() const
        {
            if (! opened)
                return {};
            return sizeOf (png.width, png.height);
        }

        juce::Image decode (const juce::ImageType& type)
        {
            // A palette entry or colour made transparent counts as alpha, as JUCE's reader had it.
            const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
            png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
            // Without a gamma chunk, 16-bit samples are sRGB as 8-bit ones, not linear.
            png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

            juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, (int) png.width, (int) png.height, false, type);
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
        std::vector<juce::uint8> withoutUnused; // read by libpng until the rows are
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
        char message[JMSG_LENGTH_MAX] {};
    };

    [[noreturn]] void jpegFail (j_common_ptr info)
    {
        auto* errors = static_cast<JpegErrors*> (info->err);
        errors->format_message (info, errors->message);
        std::longjmp (errors->jump, 1);
    }

    void jpegQuiet (j_common_ptr) { }

    void jpegProgress (j_common_ptr info)
    {
        if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
        {
            auto* errors = static_cast<JpegErrors*> (info->err);
            std::snprintf (errors->message, sizeof (errors->message), "more than %d scans", maxJpegScans);
            std::longjmp (errors->jump, 1);
        }
    }

    /** A colour of CMYK as stored inverted, as Adobe writes it and as every
        JPEG's inks are read: each of red, green and blue is what the ink and
        the black leave of it. */
    juce::uint8 jpegInkLeft (juce::uint8 inverseInk, juce::uint8 inverseBlack)
    {
        return (juce::uint8) (((unsigned) inverseInk * inverseBlack + 127) / 255);
    }

    class JpegReader
    {
    public:
        static constexpr const char* name = "libjpeg-turbo";

        JpegReader (const void* data, size_t size)
        {
            info.err = jpeg_std_error (&errors);
            errors.error_exit = jpegFail;
            errors.output_message = jpegQuiet;
            progress.progress_monitor = jpegProgress;
            opened = readHeader (data, size);
        }

        ~JpegReader() { jpeg_destroy_decompress (&info); }

        juce::String getError() const { return Quelm::Utf8Rule::escapedBytes (errors.message); }

        std::optional<juce::Point<int>> getSize() const
        {
            if (! opened)
                return {};
            return sizeOf (info.image_width, info.image_height);
        }

        juce::Image decode (const juce::ImageType& type)
        {
            juce::Image image (juce::Image::RGB, (int) info.image_width, (int) info.image_height, false, type);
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
            if (jpeg_read_header (&info, TRUE) == JPEG_HEADER_OK)
                return true;

            std::snprintf (errors.message, sizeof (errors.message), "no picture in it");
            return false;
        }

        bool readLines (juce::uint8* pixels, int lineStride)
        {
            if (setjmp (errors.jump) != 0)
                return false;

            // libjpeg-turbo gives no RGB of CMYK: its inks are read and mixed here.
            const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
            info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
            jpeg_start_decompress (&info);

            if (info.output_width != info.image_width || info.output_height != info.image_height
                || info.output_components != (cmyk ? 4 : 3))
            {
                std::snprintf (errors.message, sizeof (errors.message), "decoded in another size or colour space");
                return false;
            }

            // Allocated by libjpeg, and released with it whatever happens.
            const auto inks = cmyk ? (*info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&info), JPOOL_IMAGE, info.output_width * 4, 1)
                                   : nullptr;
            // Stored inverted whether or not Adobe's marker says so, as Pillow and browsers read them.
            while (info.output_scanline < info.output_height)
            {
                auto* out = pixels + (size_t) info.output_scanline * (size_t) lineStride;
                JSAMPROW line = cmyk ? inks[0] : out;
                jpeg_read_scanlines (&info, &line, 1);

                if (cmyk)
                {
                    for (JDIMENSION x = 0; x < info.output_width; ++x, out += 3)
                    {
                        const auto* ink = inks[0] + 4 * (size_t) x;
                        out[0] = jpegInkLeft (ink[2], ink[3]);
                        out[1] = jpegInkLeft (ink[1], ink[3]);
                        out[2] = jpegInkLeft (ink[0], ink[3]);
                    }
                }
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
    // GIF: giflib, read up to the first picture, which is placed on the
    // logical screen.
    class GifReader
    {
    public:
        static constexpr const char* name = "giflib";

        GifReader (const void* data, size_t size) : bytes (static_cast<Bytes> (data)), length (size)
        {
            gif = DGifOpen (this, read, &error);
            opened = gif != nullptr && hasScreen() && readToFirstPicture();
        }

        juce::String getError() const
        {
            if (ownError.isNotEmpty())
                return ownError;
            const auto code = gif != nullptr && gif->Error != 0 ? gif->Error : error;
            // giflib says it failed to read for data that ended too soon; it has read all there is.
            if (code == D_GIF_ERR_READ_FAILED && cutShort)
                return "its data ends before its first picture does";
            const auto* text = GifErrorString (code);
            return text != nullptr ? juce::String (text) : "error " + juce::String (code);
        }

        ~GifReader()
        {
            int closeError = 0;
            if (gif != nullptr)
                DGifCloseFile (gif, &closeError);
        }

        /** The screen's, grown to hold the first picture where that reaches
            past it, as browsers show such files; a picture with a side of 0
            gives its own size, which nothing is made of. */
        std::optional<juce::Point<int>> getSize() const
        {
            if (! opened)
                return {};

            const auto& frame = gif->Image;
            if (frame.Width <= 0 || frame.Height <= 0)
                return sizeOf ((juce::uint64) juce::jmax (0, frame.Width), (juce::uint64) juce::jmax (0, frame.Height));

            return sizeOf ((juce::uint64) juce::jmax (gif->SWidth, frame.Left + frame.Width),
                (juce::uint64) juce::jmax (gif->SHeight, frame.Top + frame.Height));
        }

        juce::Image decode (const juce::ImageType& type)
        {
            const auto* colours = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
            if (colours == nullptr)
            {
                ownError = "no colour table for its first picture";
                return {};
            }

            // Indices beyond the colour table are black.
            juce::PixelARGB palette[256];
            for (auto& entry : palette)
                entry.setARGB (0xff, 0, 0, 0);
            for (int i = 0; i < juce::jmin (colours->ColorCount, 256); ++i)
                palette[i].setARGB (0xff, colours->Colors[i].Red, colours->Colors[i].Green, colours->Colors[i].Blue);

            if (transparent >= 0)
                palette[transparent].setARGB (0, 0, 0, 0);

            // Where the picture leaves the screen uncovered, the screen is transparent.
            const auto size = getSize();
            const int width = gif->Image.Width, height = gif->Image.Height, left = gif->Image.Left, top = gif->Image.Top;
            const bool alpha = transparent >= 0 || left > 0 || top > 0 || width < size->x || height < size->y;
            juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, size->x, size->y, alpha, type);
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
                        auto* pixel = pixels.getPixelPointer (left + x, top + y);
                        if (alpha)
                            reinterpret_cast<juce::PixelARGB*> (pixel)->set (colour);
                        else
                            reinterpret_cast<juce::PixelRGB*> (pixel)->set (colour);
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
            self.cutShort = self.cutShort || n < (size_t) juce::jmax (0, count);
            std::memcpy (to, self.bytes + self.position, n);
            self.position += n;
            return (int) n;
        }

        bool hasScreen()
        {
            if (gif->SWidth > 0 && gif->SHeight > 0)
                return true;
            ownError = "a screen with a side of 0 pixels";
            return false;
        }

        /** giflib refuses an LZW code size above 8 as a read that failed.
            At the descriptor's start: 9 bytes, a local colour table the
            flags give, then the code size. */
        bool hasCodeSizeUpTo8()
        {
            if (length - position < 9)
                return true; // giflib finds the data cut short
            const auto flags = bytes[position + 8];
            const auto table = (flags & 0x80) != 0 ? (size_t) 3 << ((flags & 7) + 1) : 0;
            const auto at = position + 9 + table;
            if (at >= length || bytes[at] <= 8)
                return true;
            ownError = "an LZW code size of " + juce::String (bytes[at]) + ", more than 8";
            return false;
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
                    return hasCodeSizeUpTo8() && DGifGetImageDesc (gif) != GIF_ERROR;

                if (type != EXTENSION_RECORD_TYPE)
                {
                    ownError = "no picture before its end";
                    return false;
                }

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
        int error = 0;
        juce::String ownError; // what giflib does not check itself
        bool cutShort = false; // giflib asked for more than the data holds
        int transparent = NO_TRANSPARENT_COLOR;
        bool opened = false;

        JUCE_DECLARE_NON_COPYABLE (GifReader)
    };

    juce::String refusalBy (const char* decoder, const juce::String& why) { return juce::String (decoder) + ": " + why; }

    juce::String decodableSizeRefusal (juce::Point<int> size, int maxSide)
    {
        return pixelsOf (size) + ", not 1 to " + juce::String (maxSide) + " on a side";
    }

    juce::String otherSizeRefusal (juce::Point<int> decoded, juce::Point<int> expected)
    {
        return "decoded at " + pixelsOf (decoded) + ", not the " + pixelsOf (expected) + " of its header";
    }

    template <typename Reader>
    std::optional<juce::Point<int>> sizeWith (const void* data, size_t size, juce::String& refusal)
    {
        Reader reader (data, size);
        const auto found = reader.getSize();
        if (! found.has_value())
            refusal = refusalBy (Reader::name, reader.getError());
        return found;
    }

    /** Reads the size with the decoder's own header reading, then decodes when
        it is within the limit, and gives the picture only at that size. */
    template <typename Reader>
    juce::Image decodeWith (const void* data, size_t size, int maxSide, juce::String& refusal, const juce::ImageType& type)
    {
        Reader reader (data, size);
        const auto expected = reader.getSize();
        if (! expected.has_value())
        {
            refusal = refusalBy (Reader::name, reader.getError());
            return {};
        }

        if (! isDecodable (*expected, maxSide))
        {
            refusal = decodableSizeRefusal (*expected, maxSide);
            return {};
        }

        auto image = reader.decode (type);
        if (! image.isValid())
        {
            refusal = refusalBy (Reader::name, reader.getError());
            return {};
        }

        if (image.getBounds() != juce::Rectangle<int> (expected->x, expected->y))
        {
            refusal = refusalBy (Reader::name, otherSizeRefusal (image.getBounds().getBottomRight(), *expected));
            return {};
        }

        return image;
    }

    constexpr const char* webpName = "libwebp";

    juce::String webpError (VP8StatusCode status)
    {
        switch (status)
        {
            case VP8_STATUS_OK: break;
            case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
            case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
            case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
            case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
            case VP8_STATUS_SUSPENDED: return "suspended";
            case VP8_STATUS_USER_ABORT: return "aborted";
            case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
        }
        return "status " + juce::String ((int) status);
    }

    std::optional<juce::Point<int>> webpSize (const void* data, size_t size, juce::String& refusal)
    {
        WebPBitstreamFeatures features {};
        if (const auto status = WebPGetFeatures (static_cast<const uint8_t*> (data), size, &features); status != VP8_STATUS_OK)
        {
            refusal = refusalBy (webpName, webpError (status));
            return {};
        }
        return sizeOf ((juce::uint64) juce::jmax (0, features.width), (juce::uint64) juce::jmax (0, features.height));
    }

    /** Why libwebp does not decode the data, asked only once the registered
        format has given no picture of it. */
    juce::String webpDecodeError (const void* data, size_t size)
    {
        WebPDecoderConfig config;
        if (WebPInitDecoderConfig (&config) == 0)
            return refusalBy (webpName, "version mismatch");
        config.output.colorspace = MODE_BGRA;
        const auto status = WebPDecode (static_cast<const uint8_t*> (data), size, &config);
        WebPFreeDecBuffer (&config.output);
        return refusalBy (webpName, status == VP8_STATUS_OK ? juce::String ("no picture from the registered format") : webpError (status));
    }
} // namespace

void ImageFormats::registerFormat (std::unique_ptr<juce::ImageFileFormat> format)
{
    if (format != nullptr)
        registeredFormats().push_back (std::move (format));
}

std::optional<juce::Point<int>> ImageFormats::readSize (const void* data, size_t size)
{
    juce::String refusal;
    return readSize (data, size, refusal);
}

std::optional<juce::Point<int>> ImageFormats::readSize (const void* data, size_t size, juce::String& refusal)
{
    refusal.clear();
    if (data == nullptr)
        return {};
    if (isPng (data, size))
        return sizeWith<PngReader> (data, size, refusal);
    if (isJpeg (data, size))
        return sizeWith<JpegReader> (data, size, refusal);
    if (isGif (data, size))
        return sizeWith<GifReader> (data, size, refusal);
    if (isWebP (data, size))
        return webpSize (data, size, refusal);
    return {};
}

juce::Image ImageFormats::loadFrom (const void* data, size_t size, int maxSide)
{
    juce::String refusal;
    return loadFrom (data, size, maxSide, refusal);
}

juce::Image ImageFormats::loadFrom (const void* data, size_t size, int maxSide, juce::String& refusal)
{
    return loadFrom (data, size, maxSide, refusal, juce::SoftwareImageType());
}

juce::Image ImageFormats::loadFrom (const void* data, size_t size, int maxSide, juce::String& refusal, const juce::ImageType& type)
{
    refusal.clear();
    if (data == nullptr || size == 0)
        return {};
    if (isPng (data, size))
        return decodeWith<PngReader> (data, size, maxSide, refusal, type);
    if (isJpeg (data, size))
        return decodeWith<JpegReader> (data, size, maxSide, refusal, type);
    if (isGif (data, size))
        return decodeWith<GifReader> (data, size, maxSide, refusal, type);

    // The registered formats (WebP) decode at the size their header gives.
    const auto expected = readSize (data, size, refusal);
    if (! expected.has_value())
        return {};
    if (! isDecodable (*expected, maxSide))
    {
        refusal = decodableSizeRefusal (*expected, maxSide);
        return {};
    }

    for (auto& format : registeredFormats())
    {
        juce::MemoryInputStream probe (data, size, false);
        if (format->canUnderstand (probe))
        {
            juce::MemoryInputStream input (data, size, false);
            auto image = format->decodeImage (input);
            if (! image.isValid())
                refusal = webpDecodeError (data, size);
            else if (image.getBounds() != juce::Rectangle<int> (expected->x, expected->y))
                refusal = refusalBy (webpName, otherSizeRefusal (image.getBounds().getBottomRight(), *expected));
            return refusal.isEmpty() ? image : juce::Image();
        }
    }

    refusal = "no decoder registered for WebP";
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
