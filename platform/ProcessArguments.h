#pragma once

namespace platform
{

/** The arguments the process was started with, which every user of the
    machine can read in the process list while it runs. */
class ProcessArguments
{
public:
    /** Overwrites with "x" the value after each occurrence of the option in
        the process's own argument memory, as database clients do with a
        password, so that from then on the process list shows only its
        length. The value must have been read before. Returns how many
        values were overwritten. */
    static int hideValueOf (const char* option);

    /** The same on the given argument vector. */
    static int hideValueOf (const char* option, int argc, const char* const* argv);

private:
    ProcessArguments() = delete;
};

} // namespace platform
