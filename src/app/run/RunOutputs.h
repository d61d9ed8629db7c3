#pragma once
#include <chrono>
#include <string>

#include "app/cli/RunOptions.h"
#include "app/run/RunSummary.h"

namespace Tovrel::Senvale::App {

// The folders and files a run writes besides its events: the data folder and the log file. Checked
// before the run starts, so a run that could not keep what it does ends at once with one line
// (CommandFailure); the console, log file and network override are put back when the run ends.
class RunOutputs {
public:
    // builtInLink: the configuration link in force, named at the start when --config-link did not set it.
    RunOutputs(const RunOptions& o, const std::string& builtInLink, RunSummary& summary);
    ~RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    // Names the outputs in the summary and closes the log file.
    void Finish();

private:
    const RunOptions& o_;
    RunSummary& summary_;
    LogSession log_;
    std::string dataDir_;
    bool finished_ = false;
};

// The one-line progress of a run on a terminal, redrawn in place a few times a second (--quiet too, which
// hides log lines only); nothing on a pipe.
class ProgressLine {
public:
    ProgressLine();
    void Show(const RunSummary& summary);
    // Removes the line, so that the summary starts on a clean line.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    long framesAtLast_ = 0;
    long frames_ = 0;
    std::chrono::steady_clock::time_point last_;
};

} // namespace Tovrel::Senvale::App
