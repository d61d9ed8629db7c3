#pragma once
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tovrel::Senvale::Platform {

enum class LogLevel { Info, Warning, Error };

struct LogEntry {
    LogLevel level;
    std::string text;
};

// The app's log. Lines keep the colour mark-up ("<color=#ff0000ff>...</color>") as written; a terminal
// shows it as colours, a log file keeps it verbatim. Error lines also go to the separate error stream.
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
    // Plain-text log file (mark-up kept). Empty path closes it.
    static void SetLogFile(const std::string& path);
    // Whether lines are echoed to stderr (as colours on a terminal, mark-up kept verbatim elsewhere).
    static void SetConsole(bool enabled);
    // Extra listener, e.g. the event log or a test's capture. Returns an id for RemoveListener.
    static int AddListener(std::function<void(const LogEntry&)> listener);
    static void RemoveListener(int id);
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

} // namespace Tovrel::Senvale::Platform
