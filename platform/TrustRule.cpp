#include "platform/TrustRule.h"

#include <cerrno>
#include <grp.h>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/xattr.h>
#include <utility>
#include <vector>

namespace platform
{

bool TrustRule::isOwnedBy (const struct stat& info, uid_t user) noexcept
{
    return info.st_uid == user || info.st_uid == 0;
}

namespace
{
    /** Who besides the owner and root can write an entry, by the first
        reason found. */
    enum class Writers
    {
        nobody,
        everyone,
        group,
        listedUser,
        listedGroup,
        listedInDefault,
        unreadableList,
        unknown
    };

    // The kernel's form of an access list: a version, then {tag, perm, id}
    // entries, little-endian.
    constexpr uint32_t aclVersion = 2;
    constexpr uint16_t aclUserObj = 0x01, aclUser = 0x02, aclGroupObj = 0x04, aclGroup = 0x08, aclMask = 0x10,
                       aclOther = 0x20;
    constexpr uint16_t aclWrite = 0x02;
    constexpr size_t aclHeaderSize = 4, aclEntrySize = 8;

    /** The raw list of the name at the descriptor, empty when there is none;
        none when it cannot be read. */
    std::optional<std::vector<unsigned char>> accessListBytes (int fd, const char* name)
    {
        std::vector<unsigned char> bytes (1024);

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            auto got = ::fgetxattr (fd, name, bytes.data(), bytes.size());

            // An O_PATH descriptor has no attributes of its own: the same
            // file through its entry in /proc, never by a name of its own.
            if (got < 0 && errno == EBADF)
            {
                const auto proc = "/proc/self/fd/" + std::to_string (fd);
                got = ::getxattr (proc.c_str(), name, bytes.data(), bytes.size());
            }

            if (got >= 0)
            {
                bytes.resize ((size_t) got);
                return bytes;
            }

            if (errno == ENODATA || errno == EOPNOTSUPP)
                return std::vector<unsigned char>();

            if (errno != ERANGE)
                return {};

            bytes.resize (65536);
        }

        return {};
    }

    uint32_t littleEndianAt (const std::vector<unsigned char>& bytes, size_t at, size_t size)
    {
        uint32_t value = 0;

        for (size_t i = size; i-- > 0;)
            value = (value << 8) | bytes[at + i];

        return value;
    }

    /** Who besides the owner an access list lets write. The owning group's
        own entry, not the mask the mode shows, says what that group may do.
        A default list is judged without its mask: the mode a new entry gets
        sets the mask anew, while the named entries stay. */
    Writers writersInList (const std::vector<unsigned char>& bytes, const struct stat& info, bool isDefault)
    {
        if (bytes.empty())
            return Writers::nobody;

        if (bytes.size() < aclHeaderSize || (bytes.size() - aclHeaderSize) % aclEntrySize != 0
            || littleEndianAt (bytes, 0, 4) != aclVersion)
            return Writers::unreadableList;

        uint16_t mask = 07, owningGroup = 0;
        std::vector<std::pair<uint16_t, uint32_t>> users, groups;

        for (size_t at = aclHeaderSize; at < bytes.size(); at += aclEntrySize)
        {
            const auto tag = (uint16_t) littleEndianAt (bytes, at, 2);
            const auto perm = (uint16_t) littleEndianAt (bytes, at + 2, 2);
            const auto id = littleEndianAt (bytes, at + 4, 4);

            if (tag == aclUser)
                users.emplace_back (perm, id);
            else if (tag == aclGroup)
                groups.emplace_back (perm, id);
            else if (tag == aclGroupObj)
                owningGroup = perm;
            else if (tag == aclMask)
                mask = perm;
            else if (tag != aclUserObj && tag != aclOther)
                return Writers::unreadableList;
        }

        if (isDefault)
            mask = 07;

        const auto writes = [mask] (uint16_t perm)
        {
            return (perm & mask & aclWrite) != 0;
        };

        for (const auto& [perm, id] : users)
            if (writes (perm) && id != info.st_uid)
                return isDefault ? Writers::listedInDefault : Writers::listedUser;

        for (const auto& [perm, id] : groups)
            if (writes (perm) && ! TrustRule::hasOnlyTheOwner (id, info.st_uid))
                return isDefault ? Writers::listedInDefault : Writers::listedGroup;

        if (! isDefault && writes (owningGroup) && ! TrustRule::isPrivateGroup (info.st_gid, info.st_uid))
            return Writers::group;

        return Writers::nobody;
    }

    Writers writersOf (int fd, const struct stat& info)
    {
        if ((info.st_mode & S_IWOTH) != 0)
            return Writers::everyone;

        // A link has no list of its own.
        const auto access = S_ISLNK (info.st_mode) ? std::make_optional<std::vector<unsigned char>>()
                                                   : accessListBytes (fd, "system.posix_acl_access");

        if (! access.has_value())
            return Writers::unreadableList;

        if (access->empty())
        {
            if ((info.st_mode & S_IWGRP) != 0 && ! TrustRule::isPrivateGroup (info.st_gid, info.st_uid))
                return Writers::group;
        }
        else if (const auto listed = writersInList (*access, info, false); listed != Writers::nobody)
        {
            return listed;
        }

        if (! S_ISDIR (info.st_mode))
            return Writers::nobody;

        const auto inherited = accessListBytes (fd, "system.posix_acl_default");
        return inherited.has_value() ? writersInList (*inherited, info, true) : Writers::unreadableList;
    }

    Writers writersOf (int fd)
    {
        struct stat info
        {
        };

        return ::fstat (fd, &info) == 0 ? writersOf (fd, info) : Writers::unknown;
    }
} // namespace

bool TrustRule::othersCanWrite (int fd)
{
    return writersOf (fd) != Writers::nobody;
}

bool TrustRule::isTrusted (int fd, uid_t user)
{
    struct stat info
    {
    };

    return ::fstat (fd, &info) == 0 && isOwnedBy (info, user) && writersOf (fd, info) == Writers::nobody;
}

bool TrustRule::keepsEntriesForTheirOwners (int folder, uid_t user)
{
    struct stat info
    {
    };

    if (::fstat (folder, &info) != 0 || ! S_ISDIR (info.st_mode) || ! isOwnedBy (info, user))
        return false;

    return (info.st_mode & S_ISVTX) != 0 || writersOf (folder, info) == Writers::nobody;
}

bool TrustRule::isOpenWithoutStickyBit (int folder)
{
    struct stat info
    {
    };

    return ::fstat (folder, &info) == 0 && (info.st_mode & S_ISVTX) == 0 && writersOf (folder, info) != Writers::nobody;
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

namespace
{
    enum class GroupOfOwner
    {
        others,
        onlyTheOwner, // listed as its one member, or its primary group that lists nobody else
        privateGroup  // also the owner's primary group, of the owner's name
    };

    GroupOfOwner judgeGroup (gid_t group, uid_t owner)
    {
        std::vector<char> buffer (16384);
        struct passwd account
        {
        };
        struct passwd* accountFound = nullptr;
        struct group groupEntry
        {
        };
        struct group* groupFound = nullptr;

        if (::getpwuid_r (owner, &account, buffer.data(), buffer.size() / 2, &accountFound) != 0 || accountFound == nullptr
            || ::getgrgid_r (group, &groupEntry, buffer.data() + buffer.size() / 2, buffer.size() / 2, &groupFound) != 0
            || groupFound == nullptr)
            return GroupOfOwner::others;

        const juce::String ownerName (account.pw_name);
        const bool primary = account.pw_gid == group;
        bool listed = false;

        for (auto** member = groupEntry.gr_mem; member != nullptr && *member != nullptr; ++member)
        {
            if (juce::String (*member) != ownerName)
                return GroupOfOwner::others;

            listed = true;
        }

        if ((! primary && ! listed) || isAnotherAccountsPrimaryGroup (group, owner))
            return GroupOfOwner::others;

        return primary && juce::String (groupEntry.gr_name) == ownerName ? GroupOfOwner::privateGroup
                                                                         : GroupOfOwner::onlyTheOwner;
    }

    GroupOfOwner knownGroup (gid_t group, uid_t owner)
    {
        // The databases are read once for each pair: a walk asks for every file.
        static std::mutex mutex;
        static std::map<std::pair<gid_t, uid_t>, GroupOfOwner> known;

        const std::lock_guard<std::mutex> guard (mutex);
        const auto key = std::make_pair (group, owner);

        if (const auto found = known.find (key); found != known.end())
            return found->second;

        return known[key] = judgeGroup (group, owner);
    }
} // namespace

bool TrustRule::isPrivateGroup (gid_t group, uid_t owner)
{
    return knownGroup (group, owner) == GroupOfOwner::privateGroup;
}

bool TrustRule::hasOnlyTheOwner (gid_t group, uid_t owner)
{
    return knownGroup (group, owner) != GroupOfOwner::others;
}

juce::String TrustRule::whyNotTrusted (int fd, uid_t user)
{
    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0)
        return "it cannot be looked at";

    if (! isOwnedBy (info, user))
        return "it belongs to another user";

    switch (writersOf (fd, info))
    {
        case Writers::nobody: return {};
        case Writers::everyone: return "it can be changed by other users";
        case Writers::group: return "it can be changed by the members of its group";
        case Writers::listedUser: return "its access list lets another user change it";
        case Writers::listedGroup: return "its access list lets a group change it";
        case Writers::listedInDefault: return "its default access list lets others change what is made in it";
        case Writers::unreadableList: return "its access list cannot be read";
        case Writers::unknown: break;
    }

    return "it cannot be looked at";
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
