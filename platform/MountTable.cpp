#include "platform/MountTable.h"

#include "platform/FolderHandle.h"
#include "platform/UntrustedText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace platform
{

namespace
{
    // The table writes space, tab, newline and backslash as "\ooo".
    juce::String unescapeOctal (const juce::String& field)
    {
        std::string in = field.toStdString(), out;
        for (size_t i = 0; i < in.size(); ++i)
        {
            if (in[i] == '\\' && i + 3 < in.size()
                && std::isdigit ((unsigned char) in[i + 1]) && std::isdigit ((unsigned char) in[i + 2])
                && std::isdigit ((unsigned char) in[i + 3]))
            {
                out += (char) (((in[i + 1] - '0') << 6) | ((in[i + 2] - '0') << 3) | (in[i + 3] - '0'));
                i += 3;
            }
            else
            {
                out += in[i];
            }
        }
        // The escapes may stand for bytes that are no UTF-8 (a folder named
        // in another encoding): such a path is none.
        return Quelm::UntrustedText::fromUtf8 (out).value_or (juce::String());
    }

    // udev writes unsafe characters of a label as "\xHH".
    juce::String unescapeHex (const juce::String& name)
    {
        std::string in = name.toStdString(), out;
        for (size_t i = 0; i < in.size(); ++i)
        {
            if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x'
                && std::isxdigit ((unsigned char) in[i + 2]) && std::isxdigit ((unsigned char) in[i + 3]))
            {
                out += (char) std::strtol (in.substr (i + 2, 2).c_str(), nullptr, 16);
                i += 3;
            }
            else
            {
                out += in[i];
            }
        }
        // A label in another encoding keeps its escapes.
        return Quelm::UntrustedText::fromUtf8 (out).value_or (name);
    }

    juce::String realPath (const std::string& path)
    {
        char resolved[PATH_MAX];
        if (::realpath (path.c_str(), resolved) == nullptr)
            return {};
        return Quelm::UntrustedText::fromUtf8 (std::string_view (resolved)).value_or (juce::String());
    }

    bool isHiddenVolume (const MountTable::Mount& mount)
    {
        const auto path = mount.mountPoint.getFullPathName();
        return path == "/boot" || path.startsWith ("/boot/")
               || mount.source.startsWith ("/dev/loop");
    }
} // namespace

std::vector<MountTable::Mount> MountTable::read (const juce::File& table)
{
    std::vector<Mount> mounts;

    // Mount points are bytes; a line that is not UTF-8 names a folder that
    // the program could not name either, and is left out.
    juce::MemoryBlock bytes;
    if (juce::FileInputStream in (table); in.openedOk())
        in.readIntoMemoryBlock (bytes);

    juce::StringArray lines;
    std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    while (! text.empty())
    {
        const auto end = std::min (text.find ('\n'), text.size());

        if (auto line = Quelm::UntrustedText::fromUtf8 (text.substr (0, end)))
            lines.add (*line);

        text.remove_prefix (std::min (end + 1, text.size()));
    }

    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, " \t", {});
        fields.removeEmptyStrings();
        if (fields.size() < 3)
            continue;

        const auto mountPoint = unescapeOctal (fields[1]);
        if (! juce::File::isAbsolutePath (mountPoint))
            continue;

        mounts.push_back ({ unescapeOctal (fields[0]), juce::File (mountPoint), fields[2] });
    }

    return mounts;
}

std::vector<MountTable::Mount> MountTable::userVolumes (const juce::File& table)
{
    const auto mounts = read (table);
    std::vector<Mount> volumes;

    // The system volume comes first whatever backs it (in a container it is an overlay).
    Mount root { {}, juce::File ("/"), {} };
    for (const auto& mount : mounts)
        if (mount.mountPoint == root.mountPoint)
            root = mount; // the last mount on "/" is the one in effect
    volumes.push_back (root);

    for (const auto& mount : mounts)
    {
        if (! mount.source.startsWith ("/dev/") || isHiddenVolume (mount)
            || ! mount.mountPoint.isDirectory())
            continue;

        const bool known = std::any_of (volumes.begin(), volumes.end(),
            [&] (const Mount& v)
            {
                return v.mountPoint == mount.mountPoint;
            });
        if (! known)
            volumes.push_back (mount);
    }

    return volumes;
}

juce::String MountTable::volumeName (const Mount& mount, const juce::File& labelFolder)
{
    const auto device = mount.source.startsWith ("/dev/") ? realPath (mount.source.toStdString()) : juce::String();

    // Listed as bytes: a label's name may be anything, overlong forms too.
    if (const auto labels = device.isNotEmpty() ? FolderHandle::open (labelFolder.getFullPathName(), ::geteuid())
                                                : FolderHandle();
        labels.isValid())
        for (const auto& entry : labels.list())
            if (realPath (labels.getPath().toStdString() + "/" + entry.name) == device)
                if (const auto name = Quelm::UntrustedText::fromUtf8 (entry.name))
                    return unescapeHex (*name);

    const auto name = mount.mountPoint.getFileName();
    return name.isNotEmpty() ? name : juce::String ("System");
}

} // namespace platform
