#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench_support
{

/** A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was found. */
inline int pickFreePort()
{
    const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return 0;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    int port = 0;
    if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);

    close (fd);
    return port;
}

} // namespace bench_support
