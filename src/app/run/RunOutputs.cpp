/*
 * Prepares the data folder and the log before a run and draws its progress on stderr. The
 * RunOutputs constructor settles the folder, tests it and prints notes on options left out; Finish
 * later passes the output paths to the RunSummary. ProgressLine works independently: Show expects
 * one call per frame, and Clear wipes the line before other text.
 */
#include "app/run/RunOutputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/cli/Args.h"
#include "platform/base/Log.h"
#include "platform/net/Reachability.h"
#include "platform/store/Application.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

namespace {

// Creates the folder and checks that files can be made in it (a read-only file system included).
void CheckWritableFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw CommandFailure("cannot create the data folder " + folder + ": " + ec.message());
    // Making a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw CommandFailure("cannot write in the data folder " + folder + ": " + std::strerror(errno));
}

} // namespace

RunOutputs::RunOutputs(const RunOptions& o, const std::string& builtInLink, RunSummary& summary)
    : o_(o), summary_(summary), log_(o.log) {
    // The log first (log_): a run refused for it leaves no data folder behind.
    if (!o.dataDir.empty())
        Application::SetPersistentDataFolder(o.dataDir);
    // Made absolute and tidied, so the reported path does not depend on the working directory:
    // "out/../data" run from /work becomes /work/data.
    dataDir_ = o.dataDir.empty() ? Application::PersistentDataFolder()
                                 : fs::absolute(o.dataDir).lexically_normal().string();
    CheckWritableFolder(dataDir_);
    if (!o.log.quiet && o.configLink.empty())
        std::fprintf(stderr,
                     "senvale run: configuration from %s (the built-in link; --config-link changes it)\n",
                     builtInLink.c_str());
    if (o.FrameLimit() < 0 && !o.log.quiet)
        std::fprintf(stderr,
                     "senvale run: no --frames or --seconds: runs until the quit pop-up is confirmed or "
                     "Ctrl-C\n");
}

RunOutputs::~RunOutputs() {
    // The options are held by reference, so they must outlive this object.
    if (o_.network != "auto")
        Reachability::SetOverride(std::nullopt);
}

void RunOutputs::Finish() {
    if (finished_)
        return;
    // A second call would otherwise list the outputs twice.
    finished_ = true;
    summary_.AddOutput("cache", (fs::path(dataDir_) / "Cache").string() + "/");
    if (!o_.eventsPath.empty())
        summary_.AddOutput("events", o_.eventsPath == "-" ? "stdout" : o_.eventsPath);
    if (!o_.log.path.empty()) {
        log_.CloseFile();
        summary_.AddOutput("log", o_.log.path);
    }
}

ProgressLine::ProgressLine() : enabled_(::isatty(STDERR_FILENO)) {}

void ProgressLine::Show(const RunSummary& summary) {
    // Counted before the throttle, so the rate covers the frames between two drawings: 15 frames
    // in 0.25 s show as 60 fps. The first drawing has nothing to compare with and shows 0.
    ++frames_;
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(250))
        return;
    double fps = 0;
    if (shown_)
        fps = (frames_ - framesAtLast_) / std::chrono::duration<double>(now - last_).count();
    last_ = now;
    framesAtLast_ = frames_;
    shown_ = true;
    // Returns to the start of the line and erases it, so a shorter text leaves no remains of a
    // longer one.
    std::fprintf(stderr, "\r\033[K%s", summary.ProgressLine(fps).c_str());
    std::fflush(stderr);
}

void ProgressLine::Clear() {
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

} // namespace Tovrel::Senvale::App
