/*
 * Starts a program with posix_spawnp and leaves a detached thread to wait for it. The caller gets
 * its answer as soon as the start succeeds or fails; the exit callback comes later, on that
 * waiting thread, and only after a successful start.
 */
#include "platform/os/Spawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Tovrel::Senvale::Platform {

bool SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options, ExitCallback exited,
                   std::string& error, int* started) {
    if (argv.empty() || argv.front().empty()) {
        error = "no program to start";
        return false;
    }
    // posix_spawnp takes non-const char pointers, so the words are copied; they must not change
    // while pointers refers to their buffers.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (auto& w : words)
        pointers.push_back(w.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.output == SpawnOptions::Output::ToStderr)
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id equals the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    // The error code is the return value; errno is not used.
    const int rc = posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    // Written before the waiting thread exists, so the callback cannot run ahead of it.
    if (started)
        *started = pid;
    std::thread([pid, exited = std::move(exited)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ProcessEnd end;
        if (WIFEXITED(status))
            end.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            end.signal = WTERMSIG(status);
        if (exited)
            exited(end);
    }).detach();
    return true;
}

} // namespace Tovrel::Senvale::Platform
