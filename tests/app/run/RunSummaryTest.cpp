#include <gtest/gtest.h>

#include "app/run/RunSummary.h"
#include "core/AppEvents.h"
#include "platform/base/Log.h"

using namespace Tovrel::Senvale;
using App::RunSummary;

TEST(RunSummary, OfflineFromTheStoredListsIsASuccessAndSaysSo) {
    RunSummary s;
    AppEvents::Emit("config_loaded",
                    {{"source", "built-in"}, {"reason", "Cannot connect to destination host"}});
    AppEvents::Emit("list_loaded", {{"list", "video"}, {"count", 2}, {"source", "stored"}});
    EXPECT_EQ(s.ExitCode(0), 0);
    std::string text = s.Text(0);
    EXPECT_NE(text.find("built-in values: Cannot connect to destination host"), std::string::npos) << text;
    EXPECT_NE(text.find("2 records from the stored list"), std::string::npos) << text;
    EXPECT_NE(text.find("the server was away"), std::string::npos) << text;
}

TEST(RunSummary, NothingToWorkWithOrAFailedDownloadIsAFailure) {
    {
        RunSummary none;
        AppEvents::Emit("config_loaded", {{"source", "built-in"}, {"reason", "HTTP/1.1 404 Not Found"}});
        EXPECT_EQ(none.ExitCode(0), 1);
        EXPECT_NE(none.Text(0).find("FAILED: no video list"), std::string::npos) << none.Text(0);
    }
    {
        RunSummary failed;
        AppEvents::Emit("list_loaded", {{"list", "video"}, {"count", 1}, {"source", "server"}});
        AppEvents::Emit("download_started", {{"url", "http://h/a.mp4"}});
        AppEvents::Emit("download_failed", {{"url", "http://h/a.mp4"}, {"error", "HTTP/1.1 404 Not Found"}});
        EXPECT_EQ(failed.ExitCode(0), 1);
        EXPECT_NE(failed.Text(0).find("download failed: http://h/a.mp4 (HTTP/1.1 404 Not Found)"),
                  std::string::npos)
            << failed.Text(0);
    }
    {
        RunSummary unwritable;
        AppEvents::Emit("list_loaded", {{"list", "video"}, {"count", 1}, {"source", "server"}});
        unwritable.AddFailure("writing events to /full/disk failed");
        EXPECT_EQ(unwritable.ExitCode(0), 1);
    }
}

TEST(RunSummary, CountsWhatHappenedAndASignalDecidesTheCode) {
    RunSummary s;
    AppEvents::Emit("list_loaded", {{"list", "video"}, {"count", 1}, {"source", "stored"}});
    // A server list arriving later takes over from the stored one.
    AppEvents::Emit("list_loaded", {{"list", "video"}, {"count", 3}, {"source", "server"}});
    AppEvents::Emit("download_finished", {{"url", "u"}});
    AppEvents::Emit("target_found", {{"target", "Poster1"}});
    AppEvents::Emit("video_started", {{"target", "Poster1"}});
    AppEvents::Emit("photo_saved", {{"file", "p.png"}});
    Platform::Log::Error("something broke");
    s.AddOutput("events", "run.jsonl");
    std::string text = s.Text(0);
    for (const char* part : {"3 records from the server", "1 done, 0 failed", "1 found", "1 played",
                             "1 photos", "1 logged", "run.jsonl", "result         ok"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(s.ExitCode(2), 130);
    EXPECT_EQ(s.ExitCode(15), 143);
}
