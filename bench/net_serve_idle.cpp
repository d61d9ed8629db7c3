// The content server under idle and slow clients: time for a probe GET while 200 connections sit idle
// and 40 send their request heads a line at a time (a server with a worker per connection stops answering
// once they outnumber its workers).
//
//   bench_net_serve_idle [--idle 200] [--slow 40] [--probes 100]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/base/Log.h"
#include "platform/net/ContentServer.h"
#include "support/NetRawHttp.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale::Platform;
using Wall = std::chrono::steady_clock;

namespace {

int Connect(int port) {
    return Tovrel::Senvale::Testing::ConnectLoopback(port);
}

// Milliseconds until the whole answer of one GET is in; -1 when none came within a second.
double Probe(int port) {
    const auto t0 = Wall::now();
    int fd = Connect(port);
    if (fd < 0)
        return -1;
    const std::string request = "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    ::close(fd);
    if (got.rfind("HTTP/1.1 200", 0) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Wall::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    int idle = 200, slow = 40, probes = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--idle"))
            idle = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--slow"))
            slow = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--probes"))
            probes = std::atoi(argv[i + 1]);
    }
    LogSinks::SetConsole(false);
    TempDir root;
    TempDir::Write(root / "a.txt", "hello");
    ContentServer server({.root = root.path(), .logRequests = false});
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    std::vector<int> held;
    for (int i = 0; i < idle; ++i)
        held.push_back(Connect(server.Port()));
    for (int i = 0; i < slow; ++i) {
        int fd = Connect(server.Port());
        const char head[] = "GET /a.txt HTTP/1.1\r\nX-Slow: 1\r\n";
        ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    std::vector<double> ms;
    int unanswered = 0;
    for (int i = 0; i < probes; ++i) {
        double t = Probe(server.Port());
        if (t < 0)
            ++unanswered;
        else
            ms.push_back(t);
        if (i % 10 == 9) // the slow ones send another line now and then
            for (int k = idle; k < int(held.size()); ++k)
                ::send(held[size_t(k)], "X-More: 1\r\n", 11, MSG_NOSIGNAL);
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms.empty() ? -1.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))];
    };
    std::printf("idle %d, slow %d: %d probes, %d unanswered; median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                idle, slow, probes, unanswered, at(0.5), at(0.95), ms.empty() ? -1.0 : ms.back());
    for (int fd : held)
        if (fd >= 0)
            ::close(fd);
    return unanswered == 0 ? 0 : 1;
}
