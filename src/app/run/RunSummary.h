#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale::App {

// What a run did, tallied from its events and its error log while it is alive: where the configuration
// came from, which lists came from the server or the stored copies, downloads, targets, videos, captures,
// errors. Decides the run's exit code and writes the summary and the progress line (both for stderr).
class RunSummary {
public:
    RunSummary();
    ~RunSummary();
    RunSummary(const RunSummary&) = delete;
    RunSummary& operator=(const RunSummary&) = delete;

    void Note(const std::string& event, const nlohmann::json& fields);
    // Something the run could not do that makes it a failure (a file it could not write).
    void AddFailure(const std::string& text);
    // Where an output is, for the summary's last lines ("events", "log", "cache", "video"...).
    void AddOutput(const std::string& what, const std::string& path);
    void SetFrames(long frames, double gameSeconds);

    // The reasons the run failed, "" for none; a video list is needed, a failed download is a failure.
    std::vector<std::string> Problems() const;
    // 128 + signal when one stopped the run, else 1 with problems, else 0.
    int ExitCode(int signal) const;
    std::string Text(int signal) const;
    // One line: frames, fps, downloads; no newline.
    std::string ProgressLine(double framesPerSecond) const;

    long Count(const std::string& event) const;

private:
    struct ListState {
        std::string source; // "server", "stored" or "" when none came
        long count = 0;
    };
    int eventListener_ = 0, logListener_ = 0;
    std::map<std::string, long> counts_;
    std::string configSource_, configReason_, configLink_;
    std::map<std::string, ListState> lists_;
    std::vector<std::string> failures_, failedDownloads_;
    std::vector<std::string> failedCaptures_; // saves to the gallery and recordings that failed
    std::vector<std::pair<std::string, std::string>> outputs_;
    long errors_ = 0, frames_ = 0;
    double seconds_ = 0;
};

} // namespace Tovrel::Senvale::App
