// libFuzzer target of the reader of the SVG drawing process's replies
// (platform/SvgDrawingReply): the first two bytes ask for a size and whether
// to shrink, the third sizes the memory file the pixels are in, the rest is
// the stream as the process might send it. Built and run by
// scripts/fuzz-pictures.sh --replies, never part of the test runner.

#include "platform/SvgDrawingReply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;

    const int width = 1 + (data[0] & 0x3f);
    const int height = 1 + (data[1] & 0x3f);
    const bool shrink = (data[0] & 0x80) != 0;
    // Of the size asked, give or take, or none: a picture read beyond it is
    // the address sanitizer's finding.
    const auto asked = (size_t) width * (size_t) height * 4;
    const auto fileSize = data[2] == 0 ? 0 : (size_t) std::max<long long> (0, (long long) asked + (int) (int8_t) data[2]);
    std::vector<unsigned char> pixelFile (fileSize, 0x5a);
    size_t offset = 3;
    const auto read = [&] (void* into, size_t bytes)
    {
        // The reader never asks for nothing: a null buffer is its fault.
        if (into == nullptr || bytes == 0)
            std::abort();
        if (bytes > size - offset)
            return false;
        std::memcpy (into, data + offset, bytes);
        offset += bytes;
        return true;
    };

    const auto outcome = platform::SvgDrawingReply::read (read, pixelFile.empty() ? nullptr : pixelFile.data(), pixelFile.size(), width, height, shrink);
    const auto& image = outcome.image;
    switch (outcome.status)
    {
        case platform::SvgDrawingReply::Status::drawn:
            // Never a picture of another size than asked, nor one not whole
            // (three bytes a pixel in the file without alpha, else four).
            if (! image.isValid() || image.getWidth() > width || image.getHeight() > height
                || (! shrink && (image.getWidth() != width || image.getHeight() != height))
                || (size_t) image.getWidth() * (size_t) image.getHeight() * (image.getFormat() == juce::Image::RGB ? 3u : 4u) > pixelFile.size())
                std::abort();
            break;
        case platform::SvgDrawingReply::Status::refused:
        case platform::SvgDrawingReply::Status::malformed:
            // A picture of no known format is refused without a reason.
            if (image.isValid() || (outcome.status == platform::SvgDrawingReply::Status::malformed && outcome.refusal.isEmpty()))
                std::abort();
            for (auto c : outcome.refusal)
                if (c < 0x20)
                    std::abort();
            break;
        case platform::SvgDrawingReply::Status::larger:
            // Only for a picture within the size asked that the memory file does not hold.
            if (image.isValid() || outcome.largerSize.x <= 0 || outcome.largerSize.y <= 0 || outcome.largerSize.x > width
                || outcome.largerSize.y > height || (size_t) outcome.largerSize.x * (size_t) outcome.largerSize.y * 4 <= pixelFile.size())
                std::abort();
            break;
        case platform::SvgDrawingReply::Status::unfinished:
            if (image.isValid())
                std::abort();
            break;
    }
    return 0;
}
