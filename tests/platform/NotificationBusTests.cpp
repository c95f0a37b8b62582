/*
 * Runs the bus over real sockets in a temporary folder. Receivers are built on the folder, a post
 * goes to the sockets found there, and the count that post returns is compared with what arrived.
 * Callbacks run on other threads, so an Inbox gathers them and the test thread waits on it before
 * looking at the names. The later cases put things in the folder that are no live receiver, or
 * reach the bus by a link or as another user, and expect nothing to be heard from them.
 */
#include <gtest/gtest.h>

#include "platform/NotificationBus.h"
#include "tests/support/TestHelpers.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

using platform::NotificationBus;

namespace
{
/** Collects what a receiver hears on its own thread. */
struct Inbox
{
    // Called from the receiver's thread. Both arrays grow under one lock, so whoever sees n names
    // under that lock can count on n objects too.
    void add (const juce::String& name, const juce::String& object)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        names.add (name);
        objects.add (object);
        changed.notify_all();
    }

    // Returns true once at least count names are in, at once if they already are, and false after
    // ten seconds. The predicate is checked under the lock before the first wait, so a post that
    // came earlier is not missed.
    bool waitForCount (int count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10), [&]
            {
                return names.size() >= count;
            });
    }

    // Hands out a copy made under the lock, which the caller can index and compare while more
    // names may still arrive.
    juce::StringArray getNames()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return names;
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Parallel lists: entry i of both comes from the same call to add.
    juce::StringArray names, objects;
};

// The callback keeps a reference to the inbox, so the inbox has to outlive the receiver. The tests
// declare it first for that reason: locals are destroyed in reverse order.
NotificationBus::Receiver::Callback collectInto (Inbox& inbox)
{
    return [&inbox] (const juce::String& name, const juce::String& object)
    {
        inbox.add (name, object);
    };
}
} // namespace

TEST (NotificationBus, EveryReceiverHearsEveryPost)
{
    testing_support::TempFolder temp;
    const NotificationBus bus (temp / "bus");
    Inbox first, second;

    {
        // The inner scope ends both receivers before the folder is counted below.
        NotificationBus::Receiver a (bus, collectInto (first));
        NotificationBus::Receiver b (bus, collectInto (second));
        ASSERT_TRUE (a.isListening() && b.isListening());

        // The keyword struct is needed because stat is also the name of the function.
        struct stat info
        {
        };
        ASSERT_EQ (::stat (bus.getFolder().getFullPathName().toRawUTF8(), &info), 0);
        // The mask drops the file type bits and leaves the permissions alone.
        EXPECT_EQ (info.st_mode & 0777, 0700u) << "only the user enters the bus";

        // The result is the number of receivers reached: two here, and 0 after the scope has
        // closed.
        EXPECT_EQ (bus.post ("com.quelm.pelorin.new_content", "com.quelm"), 2);
        ASSERT_TRUE (first.waitForCount (1));
        ASSERT_TRUE (second.waitForCount (1));
        EXPECT_EQ (first.getNames()[0], "com.quelm.pelorin.new_content");
        // Read without the lock: the wait has seen the one expected entry, and nothing else is
        // posted in this scope.
        EXPECT_EQ (first.objects[0], "com.quelm");
    }

    // Receivers take their sockets with them.
    EXPECT_EQ (bus.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (bus.post ("com.quelm.nobody_listens", "com.quelm"), 0);
}

TEST (NotificationBus, DeadSocketsAreRemovedAndOversizedPostsRefused)
{
    testing_support::TempFolder temp;
    const NotificationBus bus (temp / "bus");
    Inbox inbox;
    NotificationBus::Receiver receiver (bus, collectInto (inbox));
    ASSERT_TRUE (receiver.isListening());

    // A socket whose process has gone: bound, never listening, closed.
    const auto dead = bus.getFolder().getChildFile ("1-dead.sock");
    {
        // Binding creates a file that closing the descriptor does not remove, so a name stays
        // behind that nobody can connect to.
        const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // At most one byte less than the array is copied, so its zero initialisation always leaves
        // a terminator.
        std::strncpy (address.sun_path, dead.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }
    // Neither a socket nor a name a poster uses.
    const auto stray = bus.getFolder().getChildFile ("notes.sock");
    stray.replaceWithText ("x");

    // Only the live receiver counts. This same post deletes the dead socket, but leaves the text
    // file although its name ends in .sock.
    EXPECT_EQ (bus.post ("com.quelm.first", "com.quelm"), 1);
    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (stray.existsAsFile());

    // The name alone fills a whole packet, so nothing is left for the object. This post and the
    // one with an empty name return 0, as if nobody listened.
    EXPECT_EQ (bus.post (juce::String::repeatedString ("x", (int) NotificationBus::maxPacketSize), "com.quelm"), 0);
    EXPECT_EQ (bus.post ({}, "com.quelm"), 0);
    EXPECT_EQ (bus.post ("com.quelm.last", "com.quelm"), 1);

    // Comparing the whole list after two arrivals shows that neither refused post came in between,
    // and that the receiver went on working after them.
    ASSERT_TRUE (inbox.waitForCount (2));
    EXPECT_EQ (inbox.getNames(), juce::StringArray ({ "com.quelm.first", "com.quelm.last" }));
}

TEST (NotificationBus, AFolderReachedThroughALinkIsNotUsed)
{
    testing_support::TempFolder temp;
    const auto real = temp / "real";
    const NotificationBus realBus (real);
    Inbox inbox;
    NotificationBus::Receiver receiver (realBus, collectInto (inbox));
    // With a live receiver in the real folder, the 0 below can only come from the link, not from
    // an empty folder.
    ASSERT_TRUE (receiver.isListening());

    const auto link = temp / "link";
    ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const NotificationBus linkedBus (link);
    EXPECT_EQ (linkedBus.post ("com.quelm.via_link", "com.quelm"), 0);

    NotificationBus::Receiver viaLink (linkedBus, {});
    EXPECT_FALSE (viaLink.isListening());
}

TEST (NotificationBus, ProcessesOfAnotherUserAreNotHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can post as another user";

    testing_support::TempFolder temp;
    const NotificationBus bus (temp / "bus");
    Inbox inbox;
    NotificationBus::Receiver receiver (bus, collectInto (inbox));
    ASSERT_TRUE (receiver.isListening());

    // Open the way to the socket for everyone, so that only the receiver's
    // own check of the peer stands between it and the other user.
    for (const auto& path : { temp.get(), bus.getFolder() })
        ASSERT_EQ (::chmod (path.getFullPathName().toRawUTF8(), 0755), 0);
    const auto socketPath = receiver.getSocketFile().getFullPathName().toStdString();
    ASSERT_EQ (::chmod (socketPath.c_str(), 0777), 0);

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Strictly smaller, because the copy below takes no terminator: at least one zero byte of the
    // array must remain after the path.
    ASSERT_LT (socketPath.size(), sizeof (address.sun_path));
    std::memcpy (address.sun_path, socketPath.c_str(), socketPath.size());
    // The object, a zero byte, then the name. The send leaves out the literal's own closing zero.
    const char packet[] = "com.quelm\0com.quelm.from_nobody";

    // The other user's process: drops to "nobody" and posts at the socket
    // level. Only system calls between fork and _exit.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Groups are dropped before the user, since a process that has given up root may no longer
        // change them. The exit codes tell the parent which step failed: 2 for the identity, 3 for
        // the connection.
        const gid_t nogroup = 65534;
        if (::syscall (SYS_setgroups, 0, nullptr) != 0
            || ::syscall (SYS_setresgid, nogroup, nogroup, nogroup) != 0
            || ::syscall (SYS_setresuid, 65534, 65534, 65534) != 0)
            ::_exit (2);
        const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
            ::_exit (3);
        // The receiver may hang up before the packet is sent: that is its answer.
        ::send (fd, packet, sizeof (packet) - 1, MSG_NOSIGNAL);
        ::_exit (0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    // A zero shows that the connection succeeded, so file permissions were not what kept the other
    // user out.
    ASSERT_EQ (WEXITSTATUS (status), 0) << "the other user could not reach the socket";

    // The other user's connection was queued first, so once ours is heard
    // the other one has been dealt with.
    EXPECT_EQ (bus.post ("com.quelm.from_owner", "com.quelm"), 1);
    ASSERT_TRUE (inbox.waitForCount (1));
    EXPECT_EQ (inbox.getNames(), juce::StringArray ({ "com.quelm.from_owner" }));
}
