/*
 * Sends a hand-built HTTP/1.1 request over a plain socket and splits the raw answer into status,
 * headers and body. An answer without a complete head leaves the result empty, with status 0. The
 * body is left as it came, so chunked encoding is still in it.
 */
#include "support/NetRawHttp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Tovrel::Senvale::Testing {

RawResponse RawHttp(int port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders) {
    RawResponse out;
    int fd = ConnectLoopback(port);
    if (fd < 0)
        return out;
    // The 5 seconds limit a single recv, not the whole answer; on a timeout the loop ends and what
    // has arrived is parsed.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          extraHeaders + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        raw.append(buf, static_cast<size_t>(n));
    ::close(fd);

    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return out;
    size_t lineEnd = raw.find("\r\n");
    std::string statusLine = raw.substr(0, lineEnd);
    size_t sp = statusLine.find(' ');
    // "HTTP/1.1 404 Not Found" has its first space at 8, and atoi reads 404 up to the next one.
    if (sp != std::string::npos)
        out.status = std::atoi(statusLine.c_str() + sp + 1);
    size_t pos = lineEnd + 2;
    // The last header line ends at end, so pos becomes end + 2 and the loop stops; with no headers
    // it starts there.
    while (pos < end) {
        size_t next = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            size_t v = line.find_first_not_of(' ', colon + 1);
            std::string value = v == std::string::npos ? "" : line.substr(v);
            // Repeated headers are joined, so a test sees a header that was sent twice.
            auto [it, inserted] = out.headers.emplace(name, value);
            if (!inserted)
                it->second += ", " + value;
        }
        pos = next + 2;
    }
    out.body = raw.substr(end + 4);
    return out;
}

} // namespace Tovrel::Senvale::Testing
