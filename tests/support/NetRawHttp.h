#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tovrel::Senvale::Testing {

// A TCP connection to 127.0.0.1:port, or -1. Inline, so that benchmarks can use it without the test library.
inline int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct RawResponse {
    int status = 0;                             // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends one request exactly as written (no normalisation of the target) to 127.0.0.1:port and reads the
// answer until the server closes. extraHeaders are whole lines ending in "\r\n".
RawResponse RawHttp(int port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders = "");

} // namespace Tovrel::Senvale::Testing
