#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform
{

/** The one answer to "can someone other than this user change it?", for
    whatever the program finds in folders that other users of the machine
    can write.

    A file or folder is the user's to trust when it belongs to the user or
    root and nobody else can write it, by its mode or by its access list
    (POSIX ACL), where the mode's group bits are only the list's mask. A group may write it only when that
    group is the owner's own private group with no other member (the usual
    umask 002 set-up, where each user has a group of their own); a group the
    access list names, also when the owner is its only member. In a folder
    whose sticky bit keeps others from removing or replacing what is not
    theirs, an entry counts for its owner whatever else may add names there.
*/
class TrustRule
{
public:
    /** Whether the owner is the user or root. */
    static bool isOwnedBy (const struct stat& info, uid_t user) noexcept;

    /** Whether anyone but the owner (and root) can write the entry open at
        the descriptor (an O_PATH one will do): others, a group other than
        the owner's private one, or a user or group its access list names.
        A folder whose default list names such a writer counts the same:
        what is made in it would be theirs to write. A list that cannot be
        read counts as one that lets others write. */
    static bool othersCanWrite (int fd);

    /** Owned by the user or root, and writable by nobody else. */
    static bool isTrusted (int fd, uid_t user);

    /** A folder whose entries count for their owners: one the user can trust,
        or a sticky one of the user or root in which others may only add names. */
    static bool keepsEntriesForTheirOwners (int folder, uid_t user);

    /** A folder others can add to and also rename or remove anything in. */
    static bool isOpenWithoutStickyBit (int folder);

    /** Whether the group is the owner's private group: the owner's primary
        group, of the owner's name, with no member but the owner and the
        primary group of no other account. */
    static bool isPrivateGroup (gid_t group, uid_t owner);

    /** Whether the owner is the group's only member: listed alone, or its
        primary group listing nobody else, and the primary group of no other
        account. A private group is one. */
    static bool hasOnlyTheOwner (gid_t group, uid_t owner);

    /** Why the user cannot trust the entry open at the descriptor, in a few
        words; empty when it can. */
    static juce::String whyNotTrusted (int fd, uid_t user);

    /** The account's login name, to say whose an entry is; empty when the
        account database has none for the id. */
    static juce::String loginNameOf (uid_t user);

    /** Whose the entry is, to name in a message: the owner's login name, or
        the number when the account database has none. */
    static juce::String ownerNameOf (const struct stat& info);

private:
    TrustRule() = delete;
};

} // namespace platform
