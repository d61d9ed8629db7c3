#pragma once
#include <atomic>
#include <map>
#include <string>
#include <thread>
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
    // Frames of the main scene, and the start-up before it; started: the main scene has had its first frame.
    void SetFrames(long frames, double gameSeconds);
    void SetStartup(long frames, double gameSeconds, bool started);
    // A mistake in the content that the user can fix (a bad timecode, a target without a record...), once.
    void AddContentProblem(const std::string& text);
    // What happened when, in words: one line per moment, in the order they came.
    std::vector<std::string> Timeline() const;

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
    std::vector<std::string> contentProblems_;
    struct Moment {
        double t; // game seconds
        std::string text;
    };
    void Tell(std::string text);
    std::vector<Moment> moments_;
    long momentsLeftOut_ = 0;
    std::thread::id mainThread_;
    // Servers and transfers log errors from their own threads.
    std::atomic<long> errors_ = 0;
    long frames_ = 0, startupFrames_ = 0;
    double seconds_ = 0, startupSeconds_ = 0;
    bool started_ = true;
};

} // namespace Tovrel::Senvale::App
