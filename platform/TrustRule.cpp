#include "platform/TrustRule.h"

#include <cerrno>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <utility>
#include <vector>

namespace platform
{

bool TrustRule::isOwnedBy (const struct stat& info, uid_t user) noexcept
{
    return info.st_uid == user || info.st_uid == 0;
}

bool TrustRule::othersCanWrite (const struct stat& info)
{
    if ((info.st_mode & S_IWOTH) != 0)
        return true;

    return (info.st_mode & S_IWGRP) != 0 && ! isPrivateGroup (info.st_gid, info.st_uid);
}

bool TrustRule::isTrusted (const struct stat& info, uid_t user)
{
    return isOwnedBy (info, user) && ! othersCanWrite (info);
}

bool TrustRule::isTrusted (int fd, uid_t user)
{
    struct stat info
    {
    };

    return ::fstat (fd, &info) == 0 && isTrusted (info, user);
}

bool TrustRule::keepsEntriesForTheirOwners (const struct stat& folder, uid_t user)
{
    if (! S_ISDIR (folder.st_mode) || ! isOwnedBy (folder, user))
        return false;

    return ! othersCanWrite (folder) || (folder.st_mode & S_ISVTX) != 0;
}

bool TrustRule::isOpenWithoutStickyBit (const struct stat& folder)
{
    return othersCanWrite (folder) && (folder.st_mode & S_ISVTX) == 0;
}

namespace
{
    /** Whether an account other than the owner has the group as its primary
        group: such an account writes what the group may write, though the
        group file does not list it. The database is walked under the
        caller's lock: its enumeration state is the process's own. A scan
        that did not reach the end cleanly may have missed that account, so
        it counts as one that found it. */
    bool isAnotherAccountsPrimaryGroup (gid_t group, uid_t owner)
    {
        std::vector<char> buffer (16384);
        struct passwd account
        {
        };
        struct passwd* found = nullptr;
        bool shared = false;

        ::setpwent();

        while (! shared)
        {
            const int error = ::getpwent_r (&account, buffer.data(), buffer.size(), &found);

            if (error == ERANGE && buffer.size() < (1u << 20))
            {
                buffer.resize (buffer.size() * 2);
                continue;
            }

            if (found == nullptr && (error == 0 || error == ENOENT))
                break;

            if (error != 0 || found == nullptr)
            {
                shared = true;
                break;
            }

            shared = account.pw_gid == group && account.pw_uid != owner;
        }

        ::endpwent();
        return shared;
    }
} // namespace

bool TrustRule::isPrivateGroup (gid_t group, uid_t owner)
{
    // The databases are read once for each pair: a walk asks for every file.
    static std::mutex mutex;
    static std::map<std::pair<gid_t, uid_t>, bool> known;

    const std::lock_guard<std::mutex> guard (mutex);
    const auto key = std::make_pair (group, owner);

    if (const auto found = known.find (key); found != known.end())
        return found->second;

    bool isPrivate = false;
    std::vector<char> buffer (16384);
    struct passwd account
    {
    };
    struct passwd* accountFound = nullptr;
    struct group groupEntry
    {
    };
    struct group* groupFound = nullptr;

    if (::getpwuid_r (owner, &account, buffer.data(), buffer.size() / 2, &accountFound) == 0 && accountFound != nullptr
        && account.pw_gid == group
        && ::getgrgid_r (group, &groupEntry, buffer.data() + buffer.size() / 2, buffer.size() / 2, &groupFound) == 0
        && groupFound != nullptr && juce::String (groupEntry.gr_name) == juce::String (account.pw_name))
    {
        isPrivate = true;

        for (auto** member = groupEntry.gr_mem; member != nullptr && *member != nullptr; ++member)
            if (juce::String (*member) != juce::String (account.pw_name))
                isPrivate = false;

        if (isPrivate && isAnotherAccountsPrimaryGroup (group, owner))
            isPrivate = false;
    }

    known[key] = isPrivate;
    return isPrivate;
}

juce::String TrustRule::whyNotTrusted (const struct stat& info, uid_t user)
{
    if (! isOwnedBy (info, user))
        return "it belongs to another user";

    if ((info.st_mode & S_IWOTH) != 0)
        return "it can be changed by other users";

    if (othersCanWrite (info))
        return "it can be changed by the members of its group";

    return {};
}

juce::String TrustRule::loginNameOf (uid_t user)
{
    std::vector<char> buffer (4096);
    struct passwd account
    {
    };
    struct passwd* found = nullptr;

    if (::getpwuid_r (user, &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && account.pw_name != nullptr)
        return juce::String::fromUTF8 (account.pw_name);

    return {};
}

juce::String TrustRule::ownerNameOf (const struct stat& info)
{
    const auto name = loginNameOf (info.st_uid);
    return name.isNotEmpty() ? name : juce::String ((juce::int64) info.st_uid);
}

} // namespace platform
