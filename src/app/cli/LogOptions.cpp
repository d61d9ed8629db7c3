/*
 * Adds the shared log options to a command's own option table and puts them in force for the
 * length of a scope. Handlers fill a LogOptions during parsing, CheckLogOptions then rejects a
 * clash, and a LogSession built from the result changes the process-wide log sinks until it ends.
 */
#include "app/cli/LogOptions.h"

#include <fstream>

namespace Tovrel::Senvale::App {

using namespace Platform;

// The added handlers refer to log, so it must outlive the returned options.
std::vector<Option> WithLogOptions(std::vector<Option> options, LogOptions& log) {
    options.push_back({"--verbose", "", "every log line on the terminal, the system's running commentary too",
                       [&log](auto&) { log.verbose = true; }});
    options.push_back({"--quiet", "", "no log lines on the terminal; the progress line and the summary stay",
                       [&log](auto&) { log.quiet = true; }});
    options.push_back({"--log", "FILE", "append every log line to FILE, whatever the terminal shows",
                       [&log](const std::string& v) {
                           if (v.empty())
                               throw UsageError("--log needs a value");
                           log.path = v;
                       }});
    return options;
}

void CheckLogOptions(const LogOptions& log) {
    if (log.verbose && log.quiet)
        throw UsageError("give --verbose or --quiet, not both");
}

LogSession::LogSession(const LogOptions& log) : before_(LogSinks::GetConsoleLevel()) {
    // Tried before the console level changes: a constructor that throws gets no destructor call,
    // so nothing would restore the level. Append mode keeps what the file already holds.
    if (!log.path.empty() && !std::ofstream(log.path, std::ios::app))
        throw CommandFailure("cannot write the log file " + log.path);
    LogSinks::SetConsoleLevel(log.quiet     ? ConsoleLevel::Quiet
                              : log.verbose ? ConsoleLevel::Verbose
                                            : ConsoleLevel::Normal);
    if (!log.path.empty()) {
        LogSinks::SetLogFile(log.path);
        fileOpen_ = true;
    }
}

LogSession::~LogSession() {
    CloseFile();
    LogSinks::SetConsoleLevel(before_);
}

void LogSession::CloseFile() {
    // The flag makes a second call do nothing, so the destructor can follow an explicit CloseFile.
    if (fileOpen_)
        LogSinks::SetLogFile("");
    fileOpen_ = false;
}

} // namespace Tovrel::Senvale::App
