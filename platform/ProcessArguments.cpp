#include "platform/ProcessArguments.h"

#include <cstring>

namespace platform
{

ProcessArguments::ProcessArguments (int argc, char** argv, const char* optionToHide)
{
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        copies.emplace_back (argv[i]);

    for (auto& copy : copies)
        pointers.push_back (copy.c_str());

    pointers.push_back (nullptr);

    // The vector main() was given is the kernel's own, the one the process list reads.
    hideValueOf (optionToHide, argc, argv);
}

int ProcessArguments::hideValueOf (const char* option, int argc, const char* const* argv)
{
    if (argv == nullptr)
        return 0;

    int hidden = 0;

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (argv[i] == nullptr || argv[i + 1] == nullptr || std::strcmp (argv[i], option) != 0)
            continue;

        // The memory was the process's to write from the start; main() only
        // hands it on as const where it is read.
        auto* value = const_cast<char*> (argv[++i]);
        std::memset (value, 'x', std::strlen (value));
        ++hidden;
    }

    return hidden;
}

} // namespace platform
