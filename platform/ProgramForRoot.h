#pragma once

#include "platform/Descriptor.h"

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

    /** Root's part: the installer beside the program, opened for root to run
        for the user. Every folder from "/" down to it is opened by
        descriptor without following a link and judged as whyNot() judges
        them, then the installer itself is opened without following a link
        and judged on that descriptor, which execute() then runs: no name is
        looked up again between the judgement and the run. Invalid, with the
        reason naming the entry, when root may not run it. */
    static Descriptor openInstaller (const juce::File& program, uid_t requester, juce::String* whyNot = nullptr);

    /** Runs the opened program in place of this process, with the arguments
        (its own name first) and this process's environment; no other
        descriptor of this process reaches it. Returns only when it could not
        be run, with the reason. */
    static juce::String execute (const Descriptor& program, const juce::StringArray& arguments);

    static constexpr const char* installerName = "quelm-installer";

private:
    ProgramForRoot() = delete;
};

} // namespace platform
