// libFuzzer target of the GIF decoder; built and run by scripts/fuzz-gif.sh,
// never part of the test runner.

#include "widgets/controls/GIFDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream stream (data, size, false);

    // Smaller than the defaults, so that each input decodes quickly; the
    // bounds are checked the same way.
    Quelm::GIFDecoder::Limits limits;
    limits.maxScreenPixels = 1 << 16;
    limits.maxOutputBytes = 16 << 20;
    Quelm::GIFDecoder decoder (stream, limits);

    const auto readAll = [] (juce::InputStream& extension)
    {
        juce::MemoryBlock block;
        extension.readIntoMemoryBlock (block, 1024);
    };
    decoder.onComment = readAll;
    decoder.onPlainText = [&] (juce::InputStream& extension, const Quelm::GIFDecoder::PlainText&)
    {
        readAll (extension);
    };
    decoder.onApplication = [&] (juce::InputStream& extension, const juce::String&, const juce::String&)
    {
        readAll (extension);
    };

    if (! decoder.open())
        return 0;

    // Every pixel of every frame is read, so that a frame never written in
    // full is seen by the sanitizers.
    const auto pixels = (std::size_t) decoder.getWidth() * (std::size_t) decoder.getHeight();
    volatile juce::uint32 sum = 0;
    for (int frames = 0; decoder.readNextFrame(); ++frames)
    {
        for (std::size_t i = 0; i < pixels; ++i)
            sum = sum + decoder.getPixels()[i];
        if (frames == 1)
            decoder.rewind();
    }
    return 0;
}
