#include "platform/ImageFormats.h"

#include <vector>

namespace platform
{

namespace
{
    std::vector<std::unique_ptr<juce::ImageFileFormat>>& registeredFormats()
    {
        static std::vector<std::unique_ptr<juce::ImageFileFormat>> formats;
        return formats;
    }
} // namespace

void ImageFormats::registerFormat (std::unique_ptr<juce::ImageFileFormat> format)
{
    if (format != nullptr)
        registeredFormats().push_back (std::move (format));
}

juce::Image ImageFormats::loadFrom (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    for (auto& format : registeredFormats())
    {
        juce::MemoryInputStream probe (data, size, false);
        if (format->canUnderstand (probe))
        {
            juce::MemoryInputStream input (data, size, false);
            return format->decodeImage (input);
        }
    }

    return juce::ImageFileFormat::loadFrom (data, size);
}

juce::Image ImageFormats::loadFrom (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    return loadFrom (data.getData(), data.getSize());
}

} // namespace platform
