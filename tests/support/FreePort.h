#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tovrel::Senvale::Testing {

// A port on 127.0.0.1 that was free a moment ago: for a server the test starts, or as a dead address.
inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace Tovrel::Senvale::Testing
