/*
 * Carries each log line to the log file, stderr and the subscribed listeners. Log's methods hand
 * their text to Write, which works from one process-wide LogState under its mutex; the LogSinks
 * methods change that state under the same mutex. Listeners run last, after the lock is released,
 * and get the text with its mark-up still in. LogCapture is one such listener and keeps its
 * entries under a mutex of its own.
 */
#include "platform/base/Log.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <unistd.h>

namespace Tovrel::Senvale::Platform {
namespace {

// mutex guards all the other fields, so they are touched only while it is held. nextId only counts
// up, so an id is not handed out again after Unsubscribe.
struct LogState {
    std::mutex mutex;
    std::ofstream file;
    bool console = true;
    ConsoleLevel level = ConsoleLevel::Normal;
    int nextId = 1;
    std::map<int, std::function<void(const LogEntry&)>> listeners;
};

// Built on first use, so that code running during static initialisation can already log; the
// language makes that first construction thread-safe.
LogState& State() {
    static LogState state;
    return state;
}

bool Shown(LogLevel level, ConsoleLevel console) {
    switch (console) {
    case ConsoleLevel::Quiet:
        return false;
    case ConsoleLevel::Normal:
        return level != LogLevel::Info;
    case ConsoleLevel::Verbose:
        return true;
    }
    return true;
}

const char* Tag(LogLevel level) {
    return level == LogLevel::Error ? "[error] " : level == LogLevel::Warning ? "[warning] " : "";
}

void Write(LogLevel level, const std::string& text) {
    auto& s = State();
    // Filled under the lock but called after it: the mutex is not recursive, so a listener that
    // logs, subscribes or unsubscribes would otherwise deadlock. The copy also keeps the loop
    // valid when the registered map changes meanwhile.
    std::map<int, std::function<void(const LogEntry&)>> listeners;
    {
        std::lock_guard lock(s.mutex);
        if (s.file.is_open()) {
            s.file << Tag(level) << StripMarkup(text) << '\n';
            // Flushed line by line, so that lines already written are not lost in the stream's
            // buffer if the process dies.
            s.file.flush();
        }
        if (s.console && Shown(level, s.level)) {
            // stdout is kept for what a program reads (event lines); every log line goes to stderr.
            FILE* out = stderr;
            if (isatty(fileno(out))) {
                // On a terminal the line's colour takes the place of the tag: red for errors,
                // yellow for warnings, none for Info.
                std::string shown = MarkupToAnsi(text);
                if (level == LogLevel::Error)
                    shown = "\033[31m" + shown + "\033[0m";
                else if (level == LogLevel::Warning)
                    shown = "\033[33m" + shown + "\033[0m";
                // Starts at the line's beginning and clears it, so a progress line drawn in place goes away.
                std::fprintf(out, "\r\033[K%s\n", shown.c_str());
            } else {
                std::fprintf(out, "%s%s\n", Tag(level), StripMarkup(text).c_str());
            }
            std::fflush(out);
        }
        listeners = s.listeners;
    }
    LogEntry entry{level, text};
    for (auto& [id, listener] : listeners)
        listener(entry);
}

} // namespace

void Log::Info(const std::string& text) {
    Write(LogLevel::Info, text);
}
void Log::Warning(const std::string& text) {
    Write(LogLevel::Warning, text);
}
void Log::Error(const std::string& text) {
    Write(LogLevel::Error, text);
}
void Log::Failure(const std::exception& e) {
    Write(LogLevel::Error, e.what());
}
// An exception_ptr can only be inspected by rethrowing it. A null pointer logs nothing, and a
// thrown object not derived from std::exception gets a fixed text because it has no what().
void Log::Failure(std::exception_ptr e) {
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        Failure(ex);
    } catch (...) {
        Write(LogLevel::Error, "unknown exception");
    }
}

void LogSinks::SetLogFile(const std::string& path) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    // An ofstream that is already open refuses a second open, so the old file is closed first.
    // Opening appends, so lines from earlier runs stay. If it fails, is_open() stays false and
    // Write skips the file.
    if (s.file.is_open())
        s.file.close();
    if (!path.empty())
        s.file.open(path, std::ios::app);
}

void LogSinks::SetConsole(bool enabled) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.console = enabled;
}

void LogSinks::SetConsoleLevel(ConsoleLevel level) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.level = level;
}

ConsoleLevel LogSinks::GetConsoleLevel() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.level;
}

int LogSinks::Subscribe(std::function<void(const LogEntry&)> listener) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    int id = s.nextId++;
    s.listeners[id] = std::move(listener);
    return id;
}

void LogSinks::Unsubscribe(int id) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.listeners.erase(id);
}

LogCapture::LogCapture() {
    // The callback holds this object's address, which is why the class cannot be copied and why
    // the destructor unsubscribes.
    id_ = LogSinks::Subscribe([this](const LogEntry& e) {
        std::lock_guard lock(mutex_);
        entries_.push_back(e);
    });
}

// Returns a copy, so that Lines, Errors, ContainsPart and Count can walk it without the lock while
// other threads add entries.
std::vector<LogEntry> LogCapture::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}
LogCapture::~LogCapture() {
    LogSinks::Unsubscribe(id_);
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> out;
    for (auto& e : Entries())
        out.push_back(e.text);
    return out;
}
std::vector<std::string> LogCapture::Errors() const {
    std::vector<std::string> out;
    for (auto& e : Entries())
        if (e.level == LogLevel::Error)
            out.push_back(e.text);
    return out;
}
bool LogCapture::Contains(const std::string& text) const {
    return Count(text) > 0;
}
bool LogCapture::ContainsPart(const std::string& part) const {
    for (auto& e : Entries())
        if (e.text.find(part) != std::string::npos)
            return true;
    return false;
}
size_t LogCapture::Count(const std::string& text) const {
    size_t n = 0;
    for (auto& e : Entries())
        if (e.text == text)
            ++n;
    return n;
}

// Copies the text between opening tags and puts an escape in place of each tag. For
// "<color=#ff8000ff>" the six digits are read as one number and split by shifts into 255, 128 and
// 0; the alpha digits are matched but dropped.
std::string MarkupToAnsi(const std::string& text) {
    static const std::regex open("<color=#([0-9a-fA-F]{6})[0-9a-fA-F]{0,2}>");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), open);
    size_t pos = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += text.substr(pos, it->position() - pos);
        unsigned rgb = std::stoul((*it)[1].str(), nullptr, 16);
        out += "\033[38;2;" + std::to_string((rgb >> 16) & 255) + ";" + std::to_string((rgb >> 8) & 255) +
               ";" + std::to_string(rgb & 255) + "m";
        pos = it->position() + it->length();
    }
    out += text.substr(pos);
    // 8 is the length of "</color>". The search restarts from the beginning each time and ends
    // because the replacement contains no closing tag.
    for (size_t p; (p = out.find("</color>")) != std::string::npos;)
        out.replace(p, 8, "\033[0m");
    return out;
}

std::string StripMarkup(const std::string& text) {
    static const std::regex tag("<color=#[0-9a-fA-F]{6}(?:[0-9a-fA-F]{2})?>|</color>");
    // Most of the regex cost is spared here: text without '<' cannot hold a tag.
    if (text.find('<') == std::string::npos)
        return text;
    std::string out = std::regex_replace(text, tag, "");
    // An unchanged length means no tag was removed, so the text's own leading and trailing blanks
    // are kept.
    if (out.size() == text.size())
        return out;
    // "<color=#ff0000ff> done </color>" is " done " by now; first is 1 and the last non-blank is
    // at 4, so four characters, "done", remain. Blanks inside the text stay.
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

} // namespace Tovrel::Senvale::Platform
