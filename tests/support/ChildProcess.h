/*
 * Forks and execs a program whose output goes into a pipe that the parent reads without blocking.
 * ReadLine and Wait both pull bytes through Pull into one buffer: ReadLine takes lines off its
 * front, and Output shows what is left. Wait reaps the child and records its exit code, after
 * which signals and the destructor's kill are skipped.
 */
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tovrel::Senvale::Testing {

// A program run by a test, its stdout read through a pipe (stderr is passed through, or read with stdout
// when mergeStderr). Killed at the end of the test if it is still running.
class ChildProcess {
public:
    ChildProcess(const std::string& program, std::vector<std::string> args, bool mergeStderr = false) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (mergeStderr)
                ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            std::string binary = program;
            argv.push_back(binary.data());
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(binary.c_str(), argv.data());
            // Reached when execvp failed, so started() is still true and Wait gives 127. _exit
            // leaves the stdio buffers inherited from the parent unflushed, which would otherwise
            // be printed twice.
            _exit(127);
        }
        ::close(out[1]);
        // With the parent's write end closed, read can report end of file once the child's side is
        // gone.
        fd_ = out[0];
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        // A reaped pid may already belong to another process, so it must not be killed.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Next whole line of stdout, "" when none came in time.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            // An unfinished line stays in the buffer for the next call.
            if (!Pull(end))
                return {};
        }
    }

    // Everything it printed until it ended; its exit code, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // A child killed by a signal gets the shell's form: SIGKILL is 9, so 137.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            // Reading while waiting keeps a talkative child from blocking on a full pipe.
            Pull(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        }
        // Collects what was still in the pipe at exit, until end of file or 50 ms of silence.
        while (Pull(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
        }
        return code_;
    }

    void Signal(int sig) {
        if (pid_ > 0 && !exited_)
            ::kill(pid_, sig);
    }
    void Terminate() { Signal(SIGTERM); }
    const std::string& Output() const { return buffer_; }

private:
    bool Pull(std::chrono::steady_clock::time_point end) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.9 ms left counts as timed out.
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    int code_ = -1;
    std::string buffer_;
};

} // namespace Tovrel::Senvale::Testing
