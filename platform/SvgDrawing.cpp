#include "platform/SvgDrawing.h"

#include "platform/Locations.h"
#include "support/TextUtilities.h"
#include "support/UntrustedText.h"

#include <cstring>
#include <dlfcn.h>

namespace platform
{

namespace
{
    using DrawFunction = int (*) (const void* data, size_t size, int width, int height, int shrink,
        unsigned char* pixels, int stride, int* drawnWidth, int* drawnHeight, char* error, size_t errorSize);

    struct SvgDrawingModule
    {
        DrawFunction draw = nullptr;
        juce::String error;
    };

    /** Opened once, by the first caller, and never closed: glib's types
        that librsvg registers cannot be unloaded. */
    const SvgDrawingModule& svgDrawingModule()
    {
        static const auto module = []
        {
            SvgDrawingModule opened;
            const auto file = Locations::runningProgram().getSiblingFile (SvgDrawing::moduleName);
            auto* handle = ::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
            {
                opened.error = "the module that draws SVG could not be loaded: " + juce::String (::dlerror());
                return opened;
            }

            opened.draw = reinterpret_cast<DrawFunction> (::dlsym (handle, "quelm_svg_draw"));
            if (opened.draw == nullptr)
                opened.error = "the module that draws SVG has no entry point";
            return opened;
        }();
        return module;
    }

    /** librsvg's message as text: it may quote the document's own bytes, and
        the module cuts it to its buffer, maybe inside a character. */
    juce::String messageOf (const char* bytes, size_t length)
    {
        for (size_t cut = 0; cut < 4 && cut <= length; ++cut)
            if (auto text = Quelm::UntrustedText::fromUtf8 (bytes, length - cut))
                return *text;

        return "(a message that is not UTF-8)";
    }
} // namespace

juce::Image SvgDrawing::draw (const void* data, size_t size, int width, int height, bool shrink, juce::String& refusal)
{
    refusal.clear();
    const auto& module = svgDrawingModule();
    if (module.draw == nullptr)
    {
        refusal = module.error;
        return {};
    }

    // Cairo's premultiplied ARGB32 in native order is JUCE's PixelARGB on a
    // little-endian machine: librsvg draws straight into the image.
    static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3, "cairo's order of bytes");
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    int drawnWidth = 0, drawnHeight = 0;
    char error[512] = {};
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        if (module.draw (data, size, width, height, shrink ? 1 : 0, pixels.data, pixels.lineStride, &drawnWidth,
                &drawnHeight, error, sizeof (error))
            != 0)
        {
            refusal = "librsvg: " + Quelm::quotedForLog (messageOf (error, ::strnlen (error, sizeof (error))));
            return {};
        }
    }

    if (drawnWidth != width || drawnHeight != height)
        return image.getClippedImage ({ drawnWidth, drawnHeight }).createCopy();
    return image;
}

} // namespace platform
