/*
 * Records the first stop signal in an atomic and writes a byte to a pipe, so that a command can
 * either check the number between steps or wake from a poll; handler and readers share this
 * file-level state.
 */
#include "app/run/StopSignal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Tovrel::Senvale::App {
namespace {

std::atomic<int> g_received{0};
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
    // The handler may interrupt code that is about to look at errno, and the write below can
    // change it.
    int saved = errno;
    int none = 0;
    // Stores only over 0: after SIGINT (2) a SIGTERM (15) changes nothing, and ExitCode stays 130.
    g_received.compare_exchange_strong(none, signal);
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

} // namespace

void StopSignal::Install() {
    if (g_pipe[0] < 0 && ::pipe(g_pipe) == 0) {
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    Reset();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The first signal asks politely; a second one of the kind takes the default action and ends the program.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal::Received() {
    return g_received.load();
}

int StopSignal::WaitDescriptor() {
    return g_pipe[0];
}

int StopSignal::ExitCode() {
    int s = Received();
    return s ? 128 + s : 0;
}

void StopSignal::Reset() {
    g_received = 0;
    char buf[64];
    // Empties the pipe, or an old byte would wake the next wait at once. The loop ends because the
    // read end does not block.
    if (g_pipe[0] >= 0)
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
}

void StopSignal::Raise(int signal) {
    OnSignal(signal);
}

} // namespace Tovrel::Senvale::App
