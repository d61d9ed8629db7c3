/*
 * Runs a ContentServer over one folder until SIGINT or SIGTERM. Options are read first, then the
 * pipe and handlers are set up, and the server is bound and started while the calling thread waits
 * on the pipe. The handler's byte ends that wait and leads to Stop. Bad options return 2; a
 * failing pipe, Bind or Start returns 1.
 */
#include "app/ServeCommand.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/net/ContentServer.h"

namespace Tovrel::Senvale::App {
namespace {

int g_signalPipe[2] = {-1, -1};

// Only calls write, which is async-signal-safe. errno is put back because the handler can
// interrupt code that has yet to read it.
void OnSignal(int) {
    int saved = errno;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

int Usage(const char* problem) {
    std::fprintf(stderr, "senvale serve: %s\nusage: senvale serve --root DIR [--host 127.0.0.1] [--port N]\n",
                 problem);
    return 2;
}

} // namespace

int RunServeCommand(int argc, char** argv) {
    Platform::ContentServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--root") {
            const char* v = value();
            if (!v) return Usage("--root needs a folder");
            options.root = v;
        } else if (arg == "--host") {
            const char* v = value();
            if (!v) return Usage("--host needs an address");
            options.host = v;
        } else if (arg == "--port") {
            const char* v = value();
            char* end = nullptr;
            long port = v ? std::strtol(v, &end, 10) : -1;
            if (!v || *end || port < 0 || port > 65535) return Usage("--port needs a number from 0 to 65535");
            options.port = static_cast<int>(port);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: senvale serve --root DIR [--host 127.0.0.1] [--port N]\n");
            return 0;
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    if (options.root.empty()) return Usage("--root is required");

    if (::pipe(g_signalPipe) != 0) {
        std::fprintf(stderr, "senvale serve: %s\n", std::strerror(errno));
        return 1;
    }
    // The handlers go in once the pipe exists, so they have a real descriptor to write to. A
    // signal during Bind or Start leaves its byte in the pipe, and the wait below then ends at
    // once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a connection the client has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    Platform::ContentServer server(options);
    if (!server.Bind()) {
        std::fprintf(stderr, "senvale serve: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("Serving %s at %s\n", server.Root().c_str(), server.BaseUrl().c_str());
    std::fflush(stdout);
    if (!server.Start()) {
        std::fprintf(stderr, "senvale serve: %s\n", server.Error().c_str());
        return 1;
    }

    char c;
    // No SA_RESTART is set, so the signal itself can break the read with EINTR; the next try gets
    // the byte.
    while (::read(g_signalPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    server.Stop();
    std::printf("Stopped\n");
    std::fflush(stdout);
    return 0;
}

} // namespace Tovrel::Senvale::App
