/*
 * Owns a file descriptor; moving or releasing it leaves -1 behind, which the destructor does not
 * close.
 */
#include "platform/Descriptor.h"

#include <unistd.h>

namespace platform
{

Descriptor::Descriptor (Descriptor&& other) noexcept : fd (other.fd)
{
    other.fd = -1;
}

Descriptor& Descriptor::operator= (Descriptor&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor and lose it.
    if (this != &other)
    {
        if (fd >= 0)
            ::close (fd);

        fd = other.fd;
        other.fd = -1;
    }

    return *this;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close (fd);
}

int Descriptor::release() noexcept
{
    const auto released = fd;
    fd = -1;
    return released;
}

} // namespace platform
