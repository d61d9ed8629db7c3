/*
 * Gathers app events, error log entries, link requests and panel changes into one stream of JSON
 * lines. The constructor subscribes to the first three, and WatchPanels polls the panels; all of
 * them go through Write, which stamps frame and time. Close unsubscribes and settles whether the
 * writing succeeded.
 */
#include "app/run/EventLog.h"

#include <algorithm>

#include "app/run/MainFrames.h"
#include "core/AppEvents.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/os/Links.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

EventLog::EventLog(const std::string& path, const MainFrames* frames) : frames_(frames) {
    toStdout_ = path == "-";
    file_ = toStdout_ ? stdout : std::fopen(path.c_str(), "w");
    // Returns before subscribing, so no listener is left behind when the file cannot be opened;
    // ok() tells the caller.
    if (!file_)
        return;
    // The sink and both listeners hold this pointer, so Close must remove them before the object
    // goes.
    AppEvents::SetSink([this](const std::string& e, const nlohmann::json& f) { Write(e, f); });
    logListener_ = LogSinks::Subscribe([this](const LogEntry& entry) {
        if (entry.level == LogLevel::Error)
            Write("error", {{"message", StripMarkup(entry.text)}});
    });
    linkListener_ = Links::Opened().Add([this](const LinkRequest& r) {
        nlohmann::json fields{{"link", r.link}, {"opened", r.opened}};
        if (!r.refused.empty())
            fields["refused"] = r.refused;
        Write("link_opened", fields);
    });
}

// The result is lost here; a caller who needs it calls Close first, and this second call then does
// nothing.
EventLog::~EventLog() {
    Close();
}

bool EventLog::Close() {
    if (!file_)
        return !failed_;
    AppEvents::SetSink(nullptr);
    LogSinks::Unsubscribe(logListener_);
    Links::Opened().Remove(linkListener_);
    // Buffered text may fail only now, so flushing and closing count towards the result. stdout is
    // flushed but left open for the rest of the program.
    if (std::fflush(file_) != 0 || std::ferror(file_))
        failed_ = true;
    if (!toStdout_ && std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

void EventLog::Write(const std::string& event, const nlohmann::json& fields) {
    if (!file_)
        return;
    nlohmann::json line = nlohmann::json::object();
    // Frames and time count from the main scene's first frame (frame k is frame k of --out and of the input
    // script); what happens in start-up says so.
    const bool started = !frames_ || frames_->Started();
    auto* engine = Engine::CurrentOrNull();
    // A frame index below zero is written as 0. With neither a frame count nor an engine, both
    // values are 0.
    line["frame"] =
        frames_ ? std::max(0L, frames_->Index()) : (engine ? std::max(0L, engine->FrameIndex()) : 0);
    line["t"] = frames_ ? frames_->Seconds() : (engine ? engine->GameSeconds() : 0.0);
    if (!started)
        line["startup"] = true;
    line["event"] = event;
    // Copied last, so a field named like one of the stamps above replaces it.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        line[it.key()] = it.value();
    std::string text = Line(line);
    // Whole lines only: a run stopped by a signal still leaves a file of complete lines.
    if (std::fprintf(file_, "%s\n", text.c_str()) < 0 || std::fflush(file_) != 0)
        failed_ = true;
}

void EventLog::WatchPanels() {
    Managers::UIManager* ui = Managers::Manager::UIManager;
    if (!ui || ui->IsDestroyed())
        return;
    std::vector<std::pair<std::string, SceneObject*>> watched = {
        {"tutorial", ui->tutorialPanel},
        {"loading", ui->loadingPanel},
        {"downloading", ui->downloadingPanel},
        {"no_internet", ui->noInternetPopUp},
        {"quit", ui->quitPopUp},
        {"about", ui->aboutPanel},
    };
    if (ui->portraitOrientObj)
        watched.push_back({"scan_frame", ui->portraitOrientObj->frameImageObj});
    for (auto& [name, go] : watched) {
        if (!go)
            continue;
        bool shown = go->IsActive();
        // A panel is compared with its last seen state. Hidden, hidden, shown, shown, hidden gives
        // two lines, and a panel already shown at the first look gives one.
        auto it = panels_.find(name);
        if (it != panels_.end() && it->second == shown)
            continue;
        bool first = it == panels_.end();
        panels_[name] = shown;
        if (first && !shown)
            continue; // hidden from the start: nothing happened
        Write("panel", {{"name", name}, {"shown", shown}});
    }
}

} // namespace Tovrel::Senvale::App
