#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace testing_support
{

/** Gives an entry a POSIX access list with one named user or group, as
    setfacl would, written in the kernel's own form of the list so that no
    tool is needed: the owner's and others' entries keep the mode's bits, the
    owning group's entry is given, and the mask (which the mode then shows as
    its group bits) is set apart from it. */
class PlantedAccessList
{
public:
    enum class Named
    {
        user = 0x02,
        group = 0x08
    };

    enum class Which
    {
        access,
        folderDefault
    };

    /** Permissions as in a mode: 4 read, 2 write, 1 execute. */
    static bool give (const juce::File& entry, Named kind, uint32_t id, uint16_t perm, uint16_t mask,
        uint16_t owningGroup, Which which = Which::access)
    {
        struct stat info
        {
        };

        if (::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
            return false;

        constexpr uint32_t noId = 0xffffffffu;
        const auto ownerPerm = (uint16_t) ((info.st_mode >> 6) & 07);
        const auto otherPerm = (uint16_t) (info.st_mode & 07);

        std::string bytes;
        append (bytes, 2, 4);
        add (bytes, 0x01, ownerPerm, noId);
        const auto namedFirst = kind == Named::user;

        if (namedFirst)
            add (bytes, (uint16_t) kind, perm, id);

        add (bytes, 0x04, owningGroup, noId);

        if (! namedFirst)
            add (bytes, (uint16_t) kind, perm, id);

        add (bytes, 0x10, mask, noId);
        add (bytes, 0x20, otherPerm, noId);

        const auto* name = which == Which::access ? "system.posix_acl_access" : "system.posix_acl_default";
        return ::setxattr (entry.getFullPathName().toRawUTF8(), name, bytes.data(), bytes.size(), 0) == 0;
    }

private:
    static void append (std::string& bytes, uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
    }

    static void add (std::string& bytes, uint16_t tag, uint16_t perm, uint32_t id)
    {
        append (bytes, tag, 2);
        append (bytes, perm, 2);
        append (bytes, id, 4);
    }

    PlantedAccessList() = delete;
};

} // namespace testing_support
