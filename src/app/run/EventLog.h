#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale::App {

class MainFrames;

// Writes the app's events as JSON lines (to a file, or to stdout for "-"):
// {"frame":..,"t":..,"event":..,...}. Also turns error log lines into "error" events and watches the UI
// manager's panels for "panel" events.
class EventLog {
public:
    // frames: the run's frame count, which the lines' "frame" and "t" follow (the engine's when none).
    explicit EventLog(const std::string& path, const MainFrames* frames = nullptr);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool ok() const { return file_ != nullptr; }
    // Stops writing and closes the file; false when any line could not be written.
    bool Close();
    void Write(const std::string& event, const nlohmann::json& fields);
    // Once per frame, after the frame: reports panels that were shown or hidden.
    void WatchPanels();
    // One line of JSON, always valid UTF-8: texts from files and targets may hold any bytes, and a byte that
    // is no UTF-8 is written as U+FFFD rather than failing the line.
    template <class Json> static std::string Line(const Json& value) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

private:
    const MainFrames* frames_;
    FILE* file_ = nullptr;
    bool toStdout_ = false; // "-": the lines go to stdout
    bool failed_ = false;
    int logListener_ = 0;
    int linkListener_ = 0;
    std::map<std::string, bool> panels_;
};

} // namespace Tovrel::Senvale::App
