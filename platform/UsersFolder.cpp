/*
 * Opens folders step by step, each from the descriptor of the one above it: root, "Users", then
 * the user's home or "Shared", then what lies below. The step into "Users" also finds out whether
 * others can write the root, and that decides if folders may be made or must already stand there,
 * owned by root. Paths outside the home skip "Users" and go straight through FolderHandle. A
 * failure travels up as an invalid handle, with its reason in the optional whyNot, which later
 * steps extend rather than replace.
 */
#include "platform/UsersFolder.h"

#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/TrustRule.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    void usersFolderSay (juce::String* whyNot, const juce::String& text)
    {
        if (whyNot != nullptr)
            *whyNot = text;
    }

    /** Whether the folder is the user's to keep private things in; why not,
        with the folder's path, when it is not. */
    bool usersFolderIsTrusted (const FolderHandle& folder, juce::String* whyNot)
    {
        // The call that failed to open the folder was given whyNot itself, so its reason is left
        // as it stands.
        if (! folder.isValid())
            return false;

        if (folder.isTrusted())
            return true;

        const auto info = folder.status();
        const auto why = TrustRule::whyNotTrusted (folder.get(), folder.getUser());

        // Ownership comes first because that message can name the owner. Otherwise TrustRule's
        // reason is used, and when it has none the fault is put down to a folder above.
        if (! TrustRule::isOwnedBy (info, folder.getUser()))
            usersFolderSay (whyNot, folder.getPath().quoted() + " is another user's (" + TrustRule::ownerNameOf (info) + ")");
        else
            usersFolderSay (whyNot, folder.getPath().quoted() + " cannot be used: "
                                        + (why.isNotEmpty() ? why : juce::String ("a folder above it can be changed by other users")));

        return false;
    }

    /** A reason of FolderHandle's, which names the entry alone, with the
        folder it was looked for in. */
    void usersFolderSayWhere (juce::String* whyNot, const FolderHandle& folder, const FolderHandle& result)
    {
        // Must run straight after the open or create that gave result; a valid result leaves the
        // text untouched.
        if (whyNot != nullptr && ! result.isValid() && whyNot->isNotEmpty())
            *whyNot << " (in " << folder.getPath().quoted() << ")";
    }

    /** "Users" below the root; sharedRoot tells whether others can write the root. */
    FolderHandle usersFolderOpenUsers (bool create, juce::String* whyNot, bool& sharedRoot)
    {
        const auto rootPath = PortSettings::getRoot().getFullPathName();
        const auto user = ::geteuid();
        auto root = create ? FolderHandle::create (rootPath, 0755, user, whyNot) : FolderHandle::open (rootPath, user, whyNot);

        if (! root.isValid())
            return {};

        // Set only once the root is open, so a caller must check the returned handle before it
        // reads this.
        sharedRoot = ! root.isTrusted();

        if (! sharedRoot)
        {
            auto users = create ? root.createFolder ("Users", 0755, whyNot) : root.openFolder ("Users", whyNot);
            usersFolderSayWhere (whyNot, root, users);
            return users;
        }

        // Whoever made it would own what every other user keeps in it.
        juce::String why;
        // From here on create plays no part: in a shared root "Users" is opened or refused, never
        // made. The reason is gathered in a local string so that the advice can be joined to it
        // below.
        auto users = root.openFolder ("Users", &why);

        // Only the third branch returns. The other three each leave a reason in why and meet at
        // the message below.
        if (users.isValid() && users.status().st_uid != 0)
            why = users.getPath().quoted() + " is another user's (" + TrustRule::ownerNameOf (users.status()) + ")";
        else if (users.isValid() && ! users.keepsEntriesForTheirOwners())
            why = users.getPath().quoted() + " can be changed by other users";
        else if (users.isValid())
            return users;
        else
            why << " (in " << root.getPath().quoted() << ")";

        usersFolderSay (whyNot, why + "; " + UsersFolder::whatToPrepare());
        return {};
    }
} // namespace

// Looks at the root and "Users" afresh, making nothing, and words the request by what it finds. If
// either cannot be opened, isPrepared is false for what it should hold and the full request is
// given.
juce::String UsersFolder::whatToPrepare()
{
    const auto root = PortSettings::getRoot().getFullPathName();
    const auto top = FolderHandle::open (root, ::geteuid());
    const auto users = top.isValid() ? top.openFolder ("Users") : FolderHandle();

    // What the administrator has already done is not asked for again.
    const auto isPrepared = [] (const FolderHandle& folder, const juce::String& name)
    {
        const auto info = folder.isValid() ? folder.statOf (name) : std::nullopt;
        // The mask takes in the setuid, setgid and sticky bits, so the mode must match exactly:
        // 01777 passes, while 0777 (not sticky) and 03777 (setgid as well) do not.
        return info.has_value() && S_ISDIR (info->st_mode) && info->st_uid == 0 && (info->st_mode & 07777) == 01777;
    };

    const bool rootNotSticky = top.isValid() && TrustRule::isOpenWithoutStickyBit (top.get());
    const auto stickyRoot = "chmod +t " + root.quoted();

    if (rootNotSticky && isPrepared (top, "Users") && isPrepared (users, "Shared"))
        return "the root " + root.quoted() + " can be written by other users without the sticky bit, so anyone may "
               + "rename or remove what it holds; " + (root + "/Users").quoted() + " and "
               + (root + "/Users/Shared").quoted() + " are prepared, so an administrator must only make the root "
               + "sticky: " + stickyRoot;

    return "the root " + root.quoted() + " can be written by other users, so an administrator must prepare "
           + (root + "/Users").quoted() + " and " + (root + "/Users/Shared").quoted()
           + " in it, both root's with mode 1777"
           + (rootNotSticky ? ", and make the root sticky: " + stickyRoot : juce::String()) + " (see the README)";
}

FolderHandle UsersFolder::openUsers (bool create, juce::String* whyNot)
{
    bool sharedRoot = false;
    return usersFolderOpenUsers (create, whyNot, sharedRoot);
}

FolderHandle UsersFolder::openShared (bool create, juce::String* whyNot)
{
    bool sharedRoot = false;
    const auto users = usersFolderOpenUsers (create, whyNot, sharedRoot);

    if (! users.isValid())
        return {};

    // The root, not "Users", decides again whether this user may make the folder. The flag can be
    // read here because users is valid.
    if (! sharedRoot)
    {
        auto shared = create ? users.createFolder ("Shared", 0755, whyNot) : users.openFolder ("Shared", whyNot);
        usersFolderSayWhere (whyNot, users, shared);
        return shared;
    }

    juce::String why;
    auto shared = users.openFolder ("Shared", &why);

    if (shared.isValid() && shared.status().st_uid != 0)
        why = shared.getPath().quoted() + " is another user's (" + TrustRule::ownerNameOf (shared.status()) + ")";
    else if (shared.isValid() && ! shared.keepsEntriesForTheirOwners())
        why = shared.getPath().quoted() + " can be changed by other users";
    else if (shared.isValid())
        return shared;
    else
        why << " (in " << users.getPath().quoted() << ")";

    usersFolderSay (whyNot, why + "; " + whatToPrepare());
    return {};
}

// The presence of a mode is what asks for creation; without one, a missing folder ends the walk
// with an invalid handle. An empty path gives no names to walk, so the home itself is returned.
FolderHandle UsersFolder::openInHome (const juce::String& relativePath, std::optional<mode_t> mode, juce::String* whyNot)
{
    const bool create = mode.has_value();
    const auto users = openUsers (create, whyNot);

    if (! users.isValid())
        return {};

    // The home's own folder name, not its whole path, is looked up, so that it is reached from the
    // handle of "Users".
    const auto login = Locations::userHome().getFileName();
    auto current = create ? users.createFolder (login, homeMode, whyNot) : users.openFolder (login, whyNot);
    usersFolderSayWhere (whyNot, users, current);

    if (! usersFolderIsTrusted (current, whyNot))
    {
        // Another user took the home's name first: only its going lets the user's own be made.
        const auto squatted = users.statOf (login);

        // The advice is added only when the name exists and belongs to someone else; for a missing
        // entry or a fault in the user's own folder, removal would not be the remedy.
        if (whyNot != nullptr && squatted.has_value() && ! TrustRule::isOwnedBy (*squatted, users.getUser()))
            *whyNot << "; an administrator must remove " << (users.getPath() + "/" + login).quoted() << ", which "
                    << TrustRule::ownerNameOf (*squatted) << " made, so that the user's own home is made at the next start";

        return {};
    }

    const auto names = juce::StringArray::fromTokens (relativePath, "/", "");

    for (int i = 0; i < names.size(); ++i)
    {
        // A doubled slash gives an empty name, which is no step of its own.
        if (names[i].isEmpty())
            continue;

        // The assignment to current replaces the handle being opened from, while the parent is
        // still needed for the call and for its path in the message.
        const auto above = current.duplicate();
        // For "Library/Caches" with mode 0700, i = 0 makes "Library" with 0755 and i = 1 makes
        // "Caches" with 0700.
        const auto folderMode = i == names.size() - 1 && create ? *mode : (mode_t) 0755;
        current = create ? above.createFolder (names[i], folderMode, whyNot) : above.openFolder (names[i], whyNot);
        usersFolderSayWhere (whyNot, above, current);

        // Checked at every level before going deeper, so nothing is opened or made below a folder
        // that failed.
        if (! usersFolderIsTrusted (current, whyNot))
            return {};
    }

    return current;
}

// Each of the three routes ends in a folder that passed the trust check or in an invalid handle,
// so only the mode is left to settle at the end.
FolderHandle UsersFolder::openPrivate (const juce::File& folder, mode_t mode, juce::String* whyNot)
{
    const auto home = Locations::userHome();
    FolderHandle opened;

    // Needs its own case, as isAChildOf is false for the folder itself.
    if (folder == home)
    {
        opened = openInHome ({}, mode, whyNot);
    }
    else if (folder.isAChildOf (home))
    {
        opened = openInHome (folder.getRelativePathFrom (home), mode, whyNot);
    }
    else
    {
        const auto above = FolderHandle::create (folder.getParentDirectory().getFullPathName(), 0755, ::geteuid(), whyNot);

        if (above.isValid())
        {
            opened = above.createFolder (folder.getFileName(), mode, whyNot);
            usersFolderSayWhere (whyNot, above, opened);
        }

        // If the parent failed, opened is still invalid and this returns with the parent's reason
        // kept.
        if (! usersFolderIsTrusted (opened, whyNot))
            return {};
    }

    if (! opened.isValid())
        return {};

    // An earlier run may have left it open to others.
    const auto info = opened.status();

    // Drops the group and other bits and keeps the rest: 0755 & 077 is 055, so the mode becomes
    // 0755 & 07700 = 0700. Working on the descriptor changes the folder that was checked, whatever
    // its path names by now. A folder of another owner is left as it is.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::fchmod (opened.get(), info.st_mode & 07700);

    return opened;
}

bool UsersFolder::removeOwnFile (const juce::File& file)
{
    const auto home = Locations::userHome();
    const auto parent = file.getParentDirectory();
    // No mode is passed, so looking for a file to remove makes no folders; a missing one gives
    // false. A file directly in the home passes an empty path, which openInHome takes as the home.
    const auto folder = file.isAChildOf (home)
                            ? openInHome (parent == home ? juce::String() : parent.getRelativePathFrom (home), std::nullopt)
                            : FolderHandle::open (parent.getFullPathName(), ::geteuid());
    return folder.isValid() && folder.remove (file.getFileName());
}

} // namespace platform
