/*
 * Collects what happens in a run and turns it into an exit code, a closing report and a progress
 * line. From construction on it listens to application events and log entries: Note tallies events
 * by name and passes notable ones to Tell as timed moments, and logged errors are counted. The Add
 * and Set methods bring in what the caller knows. Problems decides what counts as a failure, and
 * both ExitCode and Text ask it, so the code and the printed result agree. Content problems are
 * reported but do not fail the run.
 */
#include "app/run/RunSummary.h"

#include <cstdio>
#include <thread>

#include "core/AppEvents.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

// Has to be constructed on the main thread, because the id taken here is what the log listener
// compares with.
RunSummary::RunSummary() : mainThread_(std::this_thread::get_id()) {
    eventListener_ =
        AppEvents::Subscribe([this](const std::string& e, const nlohmann::json& f) { Note(e, f); });
    logListener_ = LogSinks::Subscribe([this](const LogEntry& entry) {
        if (entry.level != LogLevel::Error)
            return;
        ++errors_;
        // Servers and transfers log from threads of their own; only the main thread's errors have a moment.
        if (std::this_thread::get_id() == mainThread_)
            Tell("error: " + StripMarkup(entry.text));
    });
}

RunSummary::~RunSummary() {
    // Both listeners hold a pointer to this object, so they have to go before it does.
    AppEvents::Unsubscribe(eventListener_);
    LogSinks::Unsubscribe(logListener_);
}

void RunSummary::Note(const std::string& event, const nlohmann::json& fields) {
    // Counted by name even when no branch below handles the event; figures such as finished
    // downloads come from this tally alone.
    ++counts_[event];
    // A missing field and one that is not a string both read as "", so an incomplete event does
    // not throw here.
    auto text = [&](const char* key) {
        auto it = fields.find(key);
        return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (event == "config_loaded") {
        configSource_ = text("source");
        configReason_ = text("reason");
        configLink_ = text("link");
    } else if (event == "list_loaded") {
        auto& list = lists_[text("list")];
        // An event that names no source counts as coming from the server.
        std::string source = text("source").empty() ? "server" : text("source");
        // A server list that comes after the stored one has taken over wins.
        if (list.source.empty() || source == "server") {
            // With 12 stored records followed by 15 from the server, the summary shows the 15; a
            // stored list that arrives after either kind changes nothing.
            list.source = source;
            list.count = fields.value("count", 0L);
        }
    } else if (event == "download_failed") {
        failedDownloads_.push_back(text("url") + (text("error").empty() ? "" : " (" + text("error") + ")"));
        Tell("download failed: " + failedDownloads_.back());
    } else if (event == "target_found") {
        Tell(text("target") + " is in view");
    } else if (event == "target_lost") {
        Tell(text("target") + " is out of view");
    } else if (event == "video_started") {
        // A position of 12.34 reads "on from 12.3 s"; a missing position or 0 reads "from the
        // start".
        const double at = fields.value("position", 0.0);
        char from[64];
        std::snprintf(from, sizeof from, "on from %.1f s", at);
        Tell(text("target") + "'s video plays " + (at > 0 ? from : "from the start"));
    } else if (event == "video_ended") {
        Tell(text("target") + "'s video reached its end");
    } else if (event == "effect_shown" || event == "effect_hidden") {
        Tell("effect '" + text("effect") + (event == "effect_shown" ? "' shown" : "' hidden"));
    } else if (event == "photo_saved") {
        Tell("photo saved: " + text("path"));
    } else if (event == "video_saved") {
        Tell("recording saved: " + text("path"));
    } else if (event == "camera_error") {
        Tell("camera error: " + text("message"));
    } else if (event == "save_failed") {
        // Failed saves and recordings are not told as moments; they reach the report through
        // Problems and the captures line.
        failedCaptures_.push_back(
            "saving the " + text("kind") + " to the gallery failed: " + text("error") +
            (text("kept").empty() ? "" : " (the recording is kept at " + text("kept") + ")"));
    } else if (event == "capture_failed") {
        failedCaptures_.push_back("a recording failed: " + text("error"));
    }
}

void RunSummary::Tell(std::string text) {
    // A long run with targets coming and going every few seconds would otherwise fill the terminal.
    constexpr size_t kMomentsKept = 60;
    // The first 60 moments are kept and later ones only counted. The list has no lock, which is
    // why the log listener calls this from the main thread only.
    if (moments_.size() >= kMomentsKept) {
        ++momentsLeftOut_;
        return;
    }
    // With no engine to ask, the moment gets the time last given to SetFrames.
    Engine* engine = Engine::CurrentOrNull();
    moments_.push_back({engine ? engine->GameSeconds() : seconds_, std::move(text)});
}

std::vector<std::string> RunSummary::Timeline() const {
    std::vector<std::string> lines;
    for (const auto& m : moments_) {
        char at[32];
        // The fixed width lines up the times up to 9999.99 s.
        std::snprintf(at, sizeof at, "%7.2f s  ", m.t);
        lines.push_back(at + m.text);
    }
    if (momentsLeftOut_ > 0)
        lines.push_back("         ... and " + std::to_string(momentsLeftOut_) +
                        " more (the events have them all)");
    return lines;
}

void RunSummary::AddContentProblem(const std::string& text) {
    contentProblems_.push_back(text);
}

void RunSummary::AddFailure(const std::string& text) {
    failures_.push_back(text);
}

void RunSummary::AddOutput(const std::string& what, const std::string& path) {
    outputs_.emplace_back(what, path);
}

void RunSummary::SetFrames(long frames, double gameSeconds) {
    frames_ = frames;
    seconds_ = gameSeconds;
}

void RunSummary::SetStartup(long frames, double gameSeconds, bool started) {
    // started_ is true until this is called, so without the call a missing video list counts as a
    // failure.
    startupFrames_ = frames;
    startupSeconds_ = gameSeconds;
    started_ = started;
}

long RunSummary::Count(const std::string& event) const {
    auto it = counts_.find(event);
    // Looks up without operator[], which would add an entry for an event that has not occurred.
    return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> RunSummary::Problems() const {
    // Failures reported by the caller come first, so they lead the result lines in Text.
    std::vector<std::string> problems = failures_;
    auto videos = lists_.find("video");
    // A run that ended in start-up never asked for a list.
    if (started_ && (videos == lists_.end() || videos->second.source.empty()))
        problems.push_back("no video list: the server did not give one and none is stored");
    for (auto& d : failedDownloads_)
        problems.push_back("download failed: " + d);
    problems.insert(problems.end(), failedCaptures_.begin(), failedCaptures_.end());
    return problems;
}

int RunSummary::ExitCode(int signal) const {
    // Follows the shell convention, so an interrupt (signal 2) gives 130, whatever problems there
    // are.
    if (signal)
        return 128 + signal;
    return Problems().empty() ? 0 : 1;
}

std::string RunSummary::Text(int signal) const {
    std::string out;
    auto line = [&out](const std::string& label, const std::string& value) {
        // Pads the label to 15 characters: "lists" gets 10 spaces. A longer label still gets one
        // space, and an empty label indents a continuation line under the values above.
        out += "  " + label + std::string(label.size() < 15 ? 15 - label.size() : 1, ' ') + value + "\n";
    };
    char head[200];
    if (started_)
        std::snprintf(head, sizeof head, "senvale run: %s after %ld frames (%.1f s of game time)\n",
                      signal ? "stopped by a signal" : "finished", frames_, seconds_);
    else
        std::snprintf(head, sizeof head,
                      "senvale run: %s during start-up, before the main scene's first frame\n",
                      signal ? "stopped by a signal" : "ended");
    out += head;
    char startup[120];
    std::snprintf(startup, sizeof startup, "%ld frames (%.1f s), the loading scene%s", startupFrames_,
                  startupSeconds_, started_ ? "; not counted above" : ": the run ended in it");
    line("start-up", startup);
    // Any source other than "server" is reported as built-in values together with the reason the
    // event gave.
    if (configSource_.empty())
        line("configuration", "not loaded");
    else if (configSource_ == "server")
        line("configuration", "from the server (" + configLink_ + ")");
    else
        line("configuration", "built-in values: " + configReason_ +
                                  (configLink_.empty() ? "" : " (from " + configLink_ + ")"));
    std::string lists;
    bool fromStore = false;
    // Gives a text such as "videos: 12 records from the server; effects: none". One stored list is
    // enough to bring the note below.
    for (const char* kind : {"video", "effect"}) {
        auto it = lists_.find(kind);
        if (!lists.empty())
            lists += "; ";
        if (it == lists_.end() || it->second.source.empty()) {
            lists += std::string(kind) + "s: none";
            continue;
        }
        fromStore = fromStore || it->second.source == "stored";
        lists += std::string(kind) + "s: " + std::to_string(it->second.count) +
                 (it->second.count == 1 ? " record from " : " records from ") +
                 (it->second.source == "server" ? "the server" : "the stored list");
    }
    line("lists", lists);
    if (fromStore)
        line("", "(the server was away: the stored lists served, as they should offline)");
    line("downloads", std::to_string(Count("download_finished")) + " done, " +
                          std::to_string(Count("download_failed")) + " failed");
    line("targets",
         std::to_string(Count("target_found")) + " found, " + std::to_string(Count("target_lost")) + " lost");
    line("videos", std::to_string(Count("video_started")) + " played");
    // The failed figure covers both saves to the gallery and recordings, since they share one
    // list.
    line("captures",
         std::to_string(Count("photo_saved")) + " photos, " + std::to_string(Count("video_saved")) +
             " videos saved" +
             (failedCaptures_.empty() ? "" : ", " + std::to_string(failedCaptures_.size()) + " failed"));
    line("errors", std::to_string(errors_) + " logged");
    if (!contentProblems_.empty()) {
        // Named once in the log as they were found; counted here, each with where it can be fixed.
        constexpr size_t kProblemsListed = 10;
        line("content", std::to_string(contentProblems_.size()) +
                            (contentProblems_.size() == 1 ? " problem to fix:" : " problems to fix:"));
        // With 13 problems, 10 are written out and the last line says "... and 3 more in the log".
        for (size_t i = 0; i < contentProblems_.size() && i < kProblemsListed; ++i)
            line("", contentProblems_[i]);
        if (contentProblems_.size() > kProblemsListed)
            line("",
                 "... and " + std::to_string(contentProblems_.size() - kProblemsListed) + " more in the log");
    }
    const std::vector<std::string> timeline = Timeline();
    if (!timeline.empty()) {
        out += "  what happened\n";
        for (const auto& moment : timeline)
            out += "  " + moment + "\n";
    }
    for (auto& [what, path] : outputs_)
        line(what, path);
    auto problems = Problems();
    // The order matches ExitCode: a signal outranks problems, which are then not listed. Content
    // problems alone still give "ok". With several failures, the first stands beside "result" and
    // the others are indented below it.
    if (signal)
        line("result", "stopped (signal " + std::to_string(signal) + ")");
    else if (problems.empty() && !contentProblems_.empty())
        line("result", "ok, with " + std::to_string(contentProblems_.size()) + " content problem" +
                           (contentProblems_.size() == 1 ? "" : "s") + " to fix (above)");
    else if (problems.empty())
        line("result", started_ ? "ok" : "ok (nothing of the main scene ran)");
    else
        for (size_t i = 0; i < problems.size(); ++i)
            line(i == 0 ? "result" : "", "FAILED: " + problems[i]);
    return out;
}

std::string RunSummary::ProgressLine(double framesPerSecond) const {
    char text[200];
    // Shows the totals last given to SetFrames, so these must be updated before the line is drawn.
    // A text too long for the buffer is cut off, not overrun.
    std::snprintf(text, sizeof text,
                  "frame %ld  %.1f s  %.1f fps  downloads %ld done %ld failed  targets %ld", frames_,
                  seconds_, framesPerSecond, Count("download_finished"), Count("download_failed"),
                  Count("target_found"));
    return text;
}

} // namespace Tovrel::Senvale::App
