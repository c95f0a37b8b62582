#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** A file descriptor that closes itself. */
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int descriptor) noexcept : fd (descriptor) { }
    Descriptor (Descriptor&& other) noexcept;
    Descriptor& operator= (Descriptor&& other) noexcept;
    ~Descriptor();

    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }

    /** Gives the descriptor up without closing it. */
    int release() noexcept;

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

} // namespace platform
