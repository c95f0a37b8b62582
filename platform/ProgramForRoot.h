#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace platform
{

/** The program that root may be asked to run for a user: this program as the
    kernel names it, with "quelm-installer" beside it.

    Root runs it with root's rights, so nobody but root and the user who asks
    may be able to change it: the program, the installer beside it and every
    folder from "/" down to them must belong to root or to that user, and no
    other user (nor a group that is not the owner's own, nor anyone their
    access lists name) may write them. A link on the way counts as a change
    that someone else could make.
*/
class ProgramForRoot
{
public:
    /** The running program, when root may run it and the installer beside it
        for the user; none otherwise, with the reason naming the entry. */
    static std::optional<juce::File> find (uid_t requester, juce::String* whyNot = nullptr);

    /** Why root may not run this program (and the installer beside it) for
        the user, naming the entry; empty when it may. */
    static juce::String whyNot (const juce::File& program, uid_t requester);

    static constexpr const char* installerName = "quelm-installer";

private:
    ProgramForRoot() = delete;
};

} // namespace platform
