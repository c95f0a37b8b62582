extern "C"
{
#include "SvgDrawPreparation.h"
}

#include "platform/SvgPreparation.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
void svgPrepareSetError (char* error, size_t errorSize, const char* text)
{
    if (errorSize == 0)
        return;
    std::strncpy (error, text, errorSize - 1);
    error[errorSize - 1] = '\0';
}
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
