#pragma once
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tovrel::Senvale::Platform {

// Info is the system's own running commentary, a debug level: kept in a log file, shown on a terminal only
// when asked for. Warnings and errors are what a user is shown.
enum class LogLevel { Info, Warning, Error };

// How much of the log the terminal shows: nothing, warnings and errors, or every line.
enum class ConsoleLevel { Quiet, Normal, Verbose };

struct LogEntry {
    LogLevel level;
    std::string text;
};

// The app's log. Lines are written with colour mark-up ("<color=#ff0000ff>...</color>"); a terminal shows it
// as colours, and everywhere else (a pipe, the log file, listeners that write events) it is removed.
class Log {
public:
    static void Info(const std::string& text);
    static void Warning(const std::string& text);
    static void Error(const std::string& text);
    static void Failure(const std::exception& e);
    static void Failure(std::exception_ptr e);
};

class LogSinks {
public:
    // Plain-text log file: every line, whatever the console shows, mark-up removed. Empty path closes it.
    static void SetLogFile(const std::string& path);
    // Whether lines are echoed to stderr at all (as colours on a terminal, mark-up removed elsewhere).
    static void SetConsole(bool enabled);
    // Which lines the console shows; Normal (warnings and errors) until set.
    static void SetConsoleLevel(ConsoleLevel level);
    static ConsoleLevel GetConsoleLevel();
    // Extra listener, e.g. the event log or a test's capture. Returns an id for Unsubscribe.
    static int Subscribe(std::function<void(const LogEntry&)> listener);
    static void Unsubscribe(int id);
};

// Collects log lines while alive; tests use it to check what the system wrote.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<LogEntry> Entries() const;
    std::vector<std::string> Lines() const;
    std::vector<std::string> Errors() const;
    bool Contains(const std::string& text) const;     // some line equals text
    bool ContainsPart(const std::string& part) const; // some line contains part
    size_t Count(const std::string& text) const;
    void Clear();

private:
    int id_;
    mutable std::mutex mutex_; // servers and transfer threads log from their own threads
    std::vector<LogEntry> entries_;
};

// Turns "<color=#rrggbbaa>text</color>" into ANSI colours for a terminal.
std::string MarkupToAnsi(const std::string& text);
// The text without its colour mark-up (and without the blanks the tags stood between at either end), for
// wherever colours cannot be shown.
std::string StripMarkup(const std::string& text);

} // namespace Tovrel::Senvale::Platform
