#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

namespace platform
{

/** A notification bus for the processes of one user on this machine, in
    place of the system's distributed notification centre.

    Every process that listens keeps a socket (AF_UNIX, SOCK_SEQPACKET) in the
    bus folder, which only the user can enter. Posting connects to each socket
    there in turn and hands over one packet, the object and the name; a
    receiver drops a connection whose peer runs as another user (SO_PEERCRED),
    whatever the folder's permissions. Sockets whose process has gone are
    removed by the next post that finds them dead.
*/
class NotificationBus
{
public:
    /** The user's bus: a folder in the Caches of the user's Library. */
    static juce::File getDefaultFolder();

    explicit NotificationBus (const juce::File& folder = getDefaultFolder());

    const juce::File& getFolder() const noexcept { return folder; }

    /** Hands the notification to every receiver on the bus, this process's
        own included, without waiting for them to handle it. Returns how many
        receivers took it. A receiver whose queue is full misses it. */
    int post (const juce::String& name, const juce::String& object) const;

    /** The largest packet, object and name together as UTF-8 plus one byte. */
    static constexpr size_t maxPacketSize = 4096;

    /** One listening socket on the bus and the thread that serves it. */
    class Receiver
    {
    public:
        /** Called on the receiver's own thread for each notification. */
        using Callback = std::function<void (const juce::String& name, const juce::String& object)>;

        /** Listens at once: a notification posted after the constructor has
            returned reaches the callback. */
        Receiver (const NotificationBus& bus, Callback callback);

        /** Stops the thread and removes the socket; no callback runs afterwards. */
        ~Receiver();

        bool isListening() const noexcept { return listenFd >= 0; }

        /** The socket's file in the bus folder. */
        juce::File getSocketFile() const;

    private:
        void run();
        void serve (int connection);

        juce::File folder;
        juce::String socketName;
        Callback callback;
        int folderFd = -1;
        int listenFd = -1;
        int wakeFd = -1;
        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (Receiver)
    };

private:
    juce::File folder;
};

} // namespace platform
