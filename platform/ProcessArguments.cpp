#include "platform/ProcessArguments.h"

#include <cstring>

// The argument vector JUCE keeps from main(): the kernel's own copy, the one
// the process list reads.
namespace juce
{
extern int juce_argc;
extern const char* const* juce_argv;
} // namespace juce

namespace platform
{

int ProcessArguments::hideValueOf (const char* option)
{
    return hideValueOf (option, juce::juce_argc, juce::juce_argv);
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

        // The memory was the process's to write from the start; JUCE only
        // hands it on as const.
        auto* value = const_cast<char*> (argv[++i]);
        std::memset (value, 'x', std::strlen (value));
        ++hidden;
    }

    return hidden;
}

} // namespace platform
