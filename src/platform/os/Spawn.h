#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Tovrel::Senvale::Platform {

// Starts helper programs (link openers, share commands) found on PATH, never through a shell. Their stdin
// is /dev/null, so none waits for input, and their stdout never reaches ours, which carries the event lines.
struct SpawnOptions {
    enum class Output { Discard, ToStderr };
    Output output = Output::Discard;
    // In a process group of its own (led by it), so that it can be ended with everything it started.
    bool ownProcessGroup = false;
};

// How the program ended: its exit code, or the number of the signal that ended it (then exitCode is 0).
struct ProcessEnd {
    int exitCode = 0;
    int signal = 0;
};
using ExitCallback = std::function<void(ProcessEnd)>;

// Starts argv (argv[0] looked up on PATH) and reaps it on a thread of its own, so that no child is left a
// zombie and the caller never waits; exited runs on that thread. False with the reason in error when it
// cannot start.
// started, when given, gets its process id (its group's id with ownProcessGroup).
bool SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options, ExitCallback exited,
                   std::string& error, int* started = nullptr);

} // namespace Tovrel::Senvale::Platform
