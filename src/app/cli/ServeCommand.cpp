/*
 * Runs a content server in the foreground until a stop signal arrives. Options are parsed and
 * checked first, then logging starts, the server binds, its address is printed and serving begins.
 * The calling thread then sleeps on the stop signal's descriptor, and the signal decides the exit
 * code. Failures are thrown inside RunGuarded's callback rather than returned.
 */
#include "app/cli/ServeCommand.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <string>

#include "app/cli/Args.h"
#include "app/cli/LogOptions.h"
#include "app/cli/RunOptions.h"
#include "app/run/StopSignal.h"
#include "platform/net/ContentServer.h"

namespace Tovrel::Senvale::App {

int RunServeCommand(int argc, char** argv) {
    return RunGuarded("serve", [&] {
        Platform::ContentServerOptions options;
        // Set before parsing so that --port can override it; the usage text quotes the same
        // constant.
        options.port = kDefaultPort;
        LogOptions log;
        // The setters capture `options` and `log` by reference, so both are declared ahead of the
        // table.
        CommandLine line(
            "serve",
            "A content server for a content folder: static files over HTTP with ranges and validators; "
            "each request is a log line (shown with --verbose).",
            WithLogOptions(
                {
                    {"--root", "DIR", "the content folder to serve (required)",
                     [&](const std::string& v) { options.root = v; }},
                    {"--host", "ADDRESS", "address to listen on (default 127.0.0.1)",
                     [&](const std::string& v) { options.host = v; }},
                    {"--port", "N",
                     "port to listen on (default " + std::to_string(kDefaultPort) +
                         ", the viewer's built-in "
                         "link; 0 picks a free one)",
                     [&](const std::string& v) { options.port = int(WholeNumber("--port", v, 0, 65535)); }},
                },
                log));
        if (!line.Parse(argc, argv))
            return 0;
        // Checked after parsing so that --help works without --root.
        if (options.root.empty())
            throw UsageError("--root is required (see senvale serve --help)");
        CheckLogOptions(log);
        LogSession logSession(log);

        Platform::ContentServer server(options);
        // Binding comes before the address is printed because with --port 0 the system picks the
        // port at this point.
        if (!server.Bind())
            throw CommandFailure(server.Error());
        // The first line of output says where it listens; tests and scripts read it.
        std::printf("Serving %s at %s\n", server.Root().c_str(), server.BaseUrl().c_str());
        // Stdout is usually fully buffered when it is a pipe, so without the flush a waiting
        // script might not see the address while the server runs.
        std::fflush(stdout);
        if (!server.Start())
            throw CommandFailure(server.Error());

        pollfd wait{StopSignal::WaitDescriptor(), POLLIN, 0};
        // The poll has no timeout, so waiting costs no processor time. An interrupted poll (EINTR)
        // goes round again and rechecks the signal; another poll error ends the loop.
        while (!StopSignal::Received() && (::poll(&wait, 1, -1) >= 0 || errno == EINTR)) {
        }
        server.Stop();
        std::fprintf(stderr, "senvale serve: stopped (signal %d)\n", StopSignal::Received());
        // A zero exit code becomes Failure, so leaving the loop through a poll error does not look
        // like success.
        return StopSignal::ExitCode() ? StopSignal::ExitCode() : ExitCode::Failure;
    });
}

} // namespace Tovrel::Senvale::App
