/*
 * Walks absolute paths one name at a time with openat, so that each step starts from the
 * descriptor the step before it opened, and a folder swapped higher up no longer matters. A path
 * is first cut into names, the walk turns them into an O_PATH descriptor, and listing and reading
 * then work below that descriptor. With a trusted owner given, a folder is checked through its
 * open descriptor before a name is looked up in it. Failure shows as an invalid descriptor or an
 * empty result.
 */
#include "platform/LinkFreePath.h"

#include "platform/RegularFile.h"
#include "platform/TrustRule.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

//==============================================================================
std::optional<juce::StringArray> LinkFreePath::namesOf (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return {};

    juce::StringArray names;

    if (path == "/")
        return names;

    // "/usr/lib" becomes "usr/lib" and gives "usr" and "lib". A doubled or trailing slash leaves
    // an empty name, so "/usr/" is refused rather than tidied.
    const auto text = path.substring (1).toStdString();
    size_t start = 0;

    for (;;)
    {
        const auto end = text.find ('/', start);
        const auto name = text.substr (start, end == std::string::npos ? std::string::npos : end - start);

        if (name.empty() || name == "." || name == "..")
            return {};

        names.add (juce::String::fromUTF8 (name.data(), (int) name.size()));

        if (end == std::string::npos)
            return names;

        start = end + 1;
    }
}

namespace
{
    /** A folder on the way keeps what it holds for their owners; the file at
        the end nobody else can change. */
    bool isTrustedOnTheWay (int fd, uid_t owner)
    {
        struct stat info
        {
        };

        // Asks the open descriptor and not a path, so the answer is about the very object that is
        // used next.
        if (::fstat (fd, &info) != 0)
            return false;

        return S_ISDIR (info.st_mode) ? TrustRule::keepsEntriesForTheirOwners (info, owner)
                                      : TrustRule::isTrusted (info, owner);
    }
} // namespace

LinkFreePath::Descriptor LinkFreePath::openFolder (int startFolder, const juce::StringArray& names,
    std::optional<uid_t> trustedOwner)
{
    // A descriptor of its own, so the caller keeps startFolder, and an empty list of names yields
    // that folder itself.
    Descriptor current (::openat (startFolder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));

    for (const auto& name : names)
    {
        // Also catches an open that failed in the round before. For "usr" and "lib", the start is
        // checked before "usr" is opened and "usr" before "lib"; "lib" is returned unchecked.
        if (! current.isValid() || (trustedOwner.has_value() && ! isTrustedOnTheWay (current.get(), *trustedOwner)))
            return {};

        if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
            return {};

        // O_NOFOLLOW with O_DIRECTORY: a link in this name's place fails to open.
        current = Descriptor (::openat (current.get(), name.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    return current;
}

LinkFreePath::Descriptor LinkFreePath::openFolder (const juce::String& path, std::optional<uid_t> trustedOwner)
{
    const auto names = namesOf (path);

    if (! names.has_value())
        return {};

    const Descriptor top (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return top.isValid() ? openFolder (top.get(), *names, trustedOwner) : Descriptor();
}

std::vector<std::string> LinkFreePath::namesIn (int folder)
{
    std::vector<std::string> names;
    // An O_PATH descriptor cannot be listed, so the same folder is opened again for reading,
    // through "." and not by its path.
    const int listed = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (listed < 0)
        return names;

    DIR* entries = ::fdopendir (listed);

    // Only a successful fdopendir takes over the descriptor, which closedir then closes; after a
    // failure it is still ours to close.
    if (entries == nullptr)
    {
        ::close (listed);
        return names;
    }

    while (const auto* entry = ::readdir (entries))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (entries);
    return names;
}

juce::StringArray LinkFreePath::listFolder (const juce::String& path, std::optional<uid_t> trustedOwner)
{
    juce::StringArray names;

    if (const auto folder = openFolder (path, trustedOwner); folder.isValid())
        for (const auto& name : namesIn (folder.get()))
            names.add (juce::String::fromUTF8 (name.data(), (int) name.size()));

    return names;
}

std::optional<std::string> LinkFreePath::readTrustedFile (const juce::String& path, uid_t owner, size_t maxBytes,
    juce::String& whyNot)
{
    auto names = namesOf (path);

    if (! names.has_value() || names->isEmpty())
    {
        whyNot = "not an absolute path";
        return {};
    }

    const auto fileName = names->strings.getLast();
    names->remove (names->size() - 1);

    const Descriptor top (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto folder = top.isValid() ? openFolder (top.get(), *names, owner) : Descriptor();

    // openFolder leaves the last folder unchecked, so that is made up for here, before the file's
    // name is looked up in it.
    if (! folder.isValid() || ! isTrustedOnTheWay (folder.get(), owner))
    {
        whyNot = "a folder above it is a link, is missing or can be changed by other users";
        return {};
    }

    const auto file = RegularFile::openIn (folder.get(), fileName.toRawUTF8());

    if (! file.isValid())
    {
        whyNot = "not a file reached without links";
        return {};
    }

    // The descriptor checked here is the one read below, so the file that was judged is the file
    // that is read.
    if (! isTrustedOnTheWay (file.get(), owner))
    {
        whyNot = "it can be changed by other users";
        return {};
    }

    auto bytes = RegularFile::readAll (file.get(), maxBytes);

    // Depends on the errno that readAll leaves, so no call that could change it may come in
    // between.
    if (! bytes.has_value())
        whyNot = errno == EFBIG ? "it is too large" : "it cannot be read";

    return bytes;
}

} // namespace platform
