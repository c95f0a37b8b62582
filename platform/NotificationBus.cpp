/*
 * Passes short notifications between processes of one user over Unix sockets that lie as entries
 * in a shared folder. Each receiver binds a socket of its own there and listens on a thread; a
 * poster walks the folder, connects to the sockets in turn and sends each one packet with the
 * object and the name. Both sides check the user: folder and sockets by their owner, the
 * connecting process by its credentials. The callback runs on the receiver's thread, which the
 * destructor stops through an eventfd before it closes the descriptors.
 */
#include "platform/NotificationBus.h"
#include "platform/FolderCreation.h"
#include "platform/Locations.h"
#include "platform/UntrustedText.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform
{

namespace
{
    const char* const socketSuffix = ".sock";

    // Closes its descriptor at the end of the scope unless release has handed it on, so early
    // returns need no close of their own.
    class ScopedFd
    {
    public:
        explicit ScopedFd (int fdToOwn = -1) noexcept : fd (fdToOwn) { }
        ~ScopedFd()
        {
            if (fd >= 0)
                ::close (fd);
        }
        int get() const noexcept { return fd; }
        int release() noexcept
        {
            const int f = fd;
            fd = -1;
            return f;
        }

    private:
        int fd;
        JUCE_DECLARE_NON_COPYABLE (ScopedFd)
    };

    /** Opens the bus folder without following a link, only when this user
        owns it; creates it (for this user alone) when asked. */
    int openFolder (const juce::File& folder, bool create)
    {
        const auto path = folder.getFullPathName();
        if (! juce::File::isAbsolutePath (path))
            return -1;

        // The result is not looked at: the open and the checks below decide whether the folder can
        // be used, be it new or old.
        if (create)
            createFolderTree (folder, 0700);

        ScopedFd fd (::open (path.toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info
        {
        };
        if (fd.get() < 0 || ::fstat (fd.get(), &info) != 0
            || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
            return -1;

        return fd.release();
    }

    /** The address of an entry of the open folder. Going through the
        descriptor keeps the address short however deep the folder lies, and
        it cannot be redirected by swapping a folder on the way. */
    bool makeAddress (sockaddr_un& address, int folderFd, const std::string& name)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        const auto path = "/proc/self/fd/" + std::to_string (folderFd) + "/" + name;
        // At least one of the zero bytes set above must remain to end the string. A longer path is
        // refused, since a shortened one would name another entry.
        if (path.size() >= sizeof (address.sun_path))
            return false;
        std::memcpy (address.sun_path, path.c_str(), path.size());
        return true;
    }

    // The object comes first, then a zero byte, then the name: object "ab" and name "x" make four
    // bytes. readPacket takes them apart again.
    std::string packetFor (const juce::String& name, const juce::String& object)
    {
        std::string packet = object.toStdString();
        packet.push_back ('\0');
        packet += name.toStdString();
        return packet;
    }

    // Sets name and object only when both parts are valid, so a refused packet leaves them as they
    // were.
    bool readPacket (const char* data, size_t size, juce::String& name, juce::String& object)
    {
        const auto* separator = static_cast<const char*> (std::memchr (data, 0, size));
        if (separator == nullptr)
            return false;

        const auto objectBytes = (size_t) (separator - data);
        // Four bytes with the zero at index 2 give 4 - 2 - 1 = 1 byte of name. The separator lies
        // within size, so this cannot wrap below zero.
        const auto nameBytes = size - objectBytes - 1;
        if (nameBytes == 0)
            return false;

        // Other programs' packets; the check also refuses a zero byte in the name.
        auto objectText = Quelm::UntrustedText::fromUtf8 (data, objectBytes);
        auto nameText = Quelm::UntrustedText::fromUtf8 (separator + 1, nameBytes);

        if (! objectText.has_value() || ! nameText.has_value())
            return false;

        object = std::move (*objectText);
        name = std::move (*nameText);
        return true;
    }

    bool hasSocketSuffix (const std::string& name)
    {
        const auto suffixLength = std::strlen (socketSuffix);
        // Something must stand before the suffix, so a bare ".sock" does not count.
        return name.size() > suffixLength
               && name.compare (name.size() - suffixLength, suffixLength, socketSuffix) == 0;
    }

    bool isOurSocket (int folderFd, const char* name)
    {
        struct stat info
        {
        };
        // Looks at the entry itself, so a link that points to a socket is not taken for one.
        return ::fstatat (folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0
               && S_ISSOCK (info.st_mode) && info.st_uid == ::geteuid();
    }
} // namespace

//==============================================================================
juce::File NotificationBus::getDefaultFolder()
{
    return Locations::userLibrary().getChildFile ("Caches/com.quelm.notifications");
}

NotificationBus::NotificationBus (const juce::File& folderToUse) : folder (folderToUse)
{
}

// Returns how many sockets took the packet, which does not tell whether their callbacks ran.
int NotificationBus::post (const juce::String& name, const juce::String& object) const
{
    const auto packet = packetFor (name, object);
    // A packet of exactly maxPacketSize is refused too, because serve drops one that fills its
    // buffer.
    if (name.isEmpty() || packet.size() >= maxPacketSize)
        return 0;

    ScopedFd folderFd (openFolder (folder, false));
    if (folderFd.get() < 0)
        return 0;

    // fdopendir takes its own descriptor; O_PATH ones cannot be listed.
    const int listFd = ::openat (folderFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir (listFd) : nullptr;
    if (dir == nullptr)
    {
        if (listFd >= 0)
            ::close (listFd);
        return 0;
    }

    int reached = 0;
    while (const auto* entry = ::readdir (dir))
    {
        const std::string entryName (entry->d_name);
        if (! hasSocketSuffix (entryName) || ! isOurSocket (folderFd.get(), entry->d_name))
            continue;

        sockaddr_un address;
        if (! makeAddress (address, folderFd.get(), entryName))
            continue;

        // Nonblocking, so a receiver whose queue of connections is full is skipped and not waited
        // for.
        ScopedFd socket (::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // No single entry is to blame for this, so the walk ends; a failed connect below skips
        // just its own entry.
        if (socket.get() < 0)
            break;

        if (::connect (socket.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            // Nobody listens any more: the process that made it has ended.
            if (errno == ECONNREFUSED)
                ::unlinkat (folderFd.get(), entry->d_name, 0);
            continue;
        }

        if (::send (socket.get(), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == (ssize_t) packet.size())
            ++reached;
    }

    ::closedir (dir);
    return reached;
}

//==============================================================================
NotificationBus::Receiver::Receiver (const NotificationBus& bus, Callback callbackToUse)
    : folder (bus.getFolder()), callback (std::move (callbackToUse))
{
    // An early return from here on still leaves a complete object without a thread: it hears
    // nothing, and its destructor closes what was opened.
    folderFd = openFolder (folder, true);
    if (folderFd < 0)
        return;

    // The process id alone would clash for two receivers in one process, hence the random part.
    const auto baseName = juce::String (::getpid()) + "-"
                          + juce::String::toHexString (juce::Random().nextInt64());
    const auto pendingName = (baseName + ".pending").toStdString();
    const auto finalName = (baseName + socketSuffix).toStdString();

    sockaddr_un address;
    ScopedFd socket (::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 || ! makeAddress (address, folderFd, pendingName))
        return;

    // Bound under a name that posters skip, and renamed once it listens: a
    // poster must never take a socket that is not yet listening for a dead one.
    if (::bind (socket.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        return;

    // The rename changes only the entry, not the listening socket. Posters can connect from then
    // on, and their connections wait in the queue until the thread accepts them.
    if (::listen (socket.get(), 64) != 0
        || ::renameat (folderFd, pendingName.c_str(), folderFd, finalName.c_str()) != 0)
    {
        ::unlinkat (folderFd, pendingName.c_str(), 0);
        return;
    }

    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
    {
        ::unlinkat (folderFd, finalName.c_str(), 0);
        return;
    }

    // The thread reads these members without a lock, so they are set before it starts and stay
    // unchanged until it is joined.
    socketName = finalName;
    listenFd = socket.release();
    thread = std::thread ([this]
        {
            run();
        });
}

NotificationBus::Receiver::~Receiver()
{
    // The thread must end before its descriptors are closed. The join waits for a callback in
    // progress, so a receiver must not be destroyed from within its own callback.
    if (thread.joinable())
    {
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        thread.join();
    }

    if (listenFd >= 0)
    {
        ::unlinkat (folderFd, socketName.toRawUTF8(), 0);
        ::close (listenFd);
    }

    if (wakeFd >= 0)
        ::close (wakeFd);

    if (folderFd >= 0)
        ::close (folderFd);
}

juce::File NotificationBus::Receiver::getSocketFile() const
{
    // The name is set only once the socket listens and the eventfd exists, so an empty file means
    // that the constructor gave up.
    return socketName.isEmpty() ? juce::File() : folder.getChildFile (socketName);
}

// Serves one connection at a time, so callbacks of one receiver never overlap.
void NotificationBus::Receiver::run()
{
    for (;;)
    {
        pollfd fds[] = { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }

        // Tested before accepting, so a stop wins over waiting connections. The eventfd is never
        // read, so once written it stays readable for the poll in serve too.
        if (fds[1].revents != 0)
            return;

        const int connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;

        serve (connection);
        ::close (connection);
    }
}

void NotificationBus::Receiver::serve (int connection)
{
    ucred peer {};
    socklen_t length = sizeof (peer);
    if (::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || length != sizeof (peer) || peer.uid != ::geteuid())
        return; // another user's process: not ours to hear

    // The poster sends right after connecting; wait a moment for it, but
    // never past a request to stop.
    pollfd fds[] = { { connection, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    // A silent peer times out after 1000 ms with both revents still zero, and the check below
    // drops it so that those queued behind it get their turn.
    while (::poll (fds, 2, 1000) < 0 && errno == EINTR)
    {
    }
    if ((fds[0].revents & POLLIN) == 0 || fds[1].revents != 0)
        return;

    char buffer[maxPacketSize];
    const auto received = ::recv (connection, buffer, sizeof (buffer), MSG_DONTWAIT);
    // SOCK_SEQPACKET keeps packets apart, so one recv takes one whole packet and cuts off what
    // does not fit. A full buffer may therefore be a cut packet; 0 means that the peer closed
    // without sending.
    if (received <= 0 || (size_t) received >= maxPacketSize)
        return;

    juce::String name, object;
    // A slow callback holds up the connections waiting behind this one.
    if (readPacket (buffer, (size_t) received, name, object) && callback != nullptr)
        callback (name, object);
}

} // namespace platform
