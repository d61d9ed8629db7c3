#pragma once
#include <string>
#include <vector>

#include "app/cli/Args.h"
#include "platform/base/Log.h"

namespace Tovrel::Senvale::App {

// What every command's terminal shows of the log, and where the whole log goes.
struct LogOptions {
    bool verbose = false; // every line, the system's running commentary too
    bool quiet = false;   // no log lines; progress and summary stay
    std::string path;     // every line, whatever the terminal shows
};

// A command's options followed by -v/--verbose, --quiet and --log FILE, written into log.
std::vector<Option> WithLogOptions(std::vector<Option> options, LogOptions& log);
// Throws UsageError for --verbose with --quiet.
void CheckLogOptions(const LogOptions& log);

// Puts the log options in force while alive: the terminal shows what they ask, the log file takes every line.
// Throws CommandFailure, before anything else changes, when the log file cannot be written. The terminal's
// level and the log file are put back as they were when it ends.
class LogSession {
public:
    explicit LogSession(const LogOptions& log);
    ~LogSession();
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;

    // Closes the log file before the end (a summary names it once it is whole).
    void CloseFile();

private:
    bool fileOpen_ = false;
    Platform::ConsoleLevel before_;
};

} // namespace Tovrel::Senvale::App
