#pragma once

#include <string>
#include <vector>

namespace platform
{

/** The arguments the process was started with, which every user of the
    machine can read in the process list while it runs. */
class ProcessArguments
{
public:
    /** Copies the arguments main() was given, then hides the value of the
        option in them (hideValueOf): from then on the process list shows
        only its length, while the program reads the copy. */
    ProcessArguments (int argc, char** argv, const char* optionToHide);

    ProcessArguments (const ProcessArguments&) = delete;
    ProcessArguments& operator= (const ProcessArguments&) = delete;

    int count() const noexcept { return (int) copies.size(); }

    /** The copied arguments, ended by a null pointer as main()'s are. */
    const char** values() noexcept { return pointers.data(); }

    /** Overwrites with "x" the value after each occurrence of the option in
        the argument vector, as database clients do with a password. Returns
        how many values were overwritten. */
    static int hideValueOf (const char* option, int argc, const char* const* argv);

private:
    std::vector<std::string> copies;
    std::vector<const char*> pointers;
};

} // namespace platform
