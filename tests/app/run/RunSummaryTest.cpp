/*
 * Feeds application events and log lines to a run summary and checks its exit code, its text and
 * its timeline. A summary is not handed the events: it picks up what is emitted while it exists,
 * so each test creates it first. Failures, outputs and content problems are added by direct calls.
 * ExitCode and Text take a signal number, with 0 for a run that no signal ended.
 */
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
    // Stored records are enough to work with, so the server being out of reach does not make the
    // run a failure.
    AppEvents::Emit("list_loaded", {{"list", "video"}, {"count", 2}, {"source", "stored"}});
    EXPECT_EQ(s.ExitCode(0), 0);
    std::string text = s.Text(0);
    EXPECT_NE(text.find("built-in values: Cannot connect to destination host"), std::string::npos) << text;
    EXPECT_NE(text.find("2 records from the stored list"), std::string::npos) << text;
    EXPECT_NE(text.find("the server was away"), std::string::npos) << text;
}

TEST(RunSummary, NothingToWorkWithOrAFailedDownloadIsAFailure) {
    {
        // Each block holds its own summary, so what fails in one case does not count in the next.
        RunSummary none;
        AppEvents::Emit("config_loaded", {{"source", "built-in"}, {"reason", "HTTP/1.1 404 Not Found"}});
        // The built-in configuration alone is not enough: with no list_loaded event there is
        // nothing to play, and the code is 1.
        EXPECT_EQ(none.ExitCode(0), 1);
        EXPECT_NE(none.Text(0).find("FAILED: no video list"), std::string::npos) << none.Text(0);
    }
    {
        RunSummary failed;
        // A loaded list rules out the "no video list" failure, so the code 1 below must come from
        // the download.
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
        // A failure can also be handed in without an event, and it weighs as much as a failed
        // download.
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
    // A logged error is counted in the text but leaves the result ok.
    Platform::Log::Error("something broke");
    s.AddOutput("events", "run.jsonl");
    std::string text = s.Text(0);
    for (const char* part : {"3 records from the server", "1 done, 0 failed", "1 found", "1 played",
                             "1 photos", "1 logged", "run.jsonl", "result         ok"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // A signal gives 128 plus its number, as shells report it: 128 + 2 = 130 and 128 + 15 = 143.
    // It takes the place of the 0 this run would otherwise end with.
    EXPECT_EQ(s.ExitCode(2), 130);
    EXPECT_EQ(s.ExitCode(15), 143);
}

TEST(RunSummary, TellsWhatHappenedInOrderAndNamesContentToFix) {
    RunSummary s;
    AppEvents::Emit(
        "config_loaded",
        {{"source", "built-in"}, {"reason", "HTTP/1.1 404 Not Found"}, {"link", "http://h/c.json"}});
    AppEvents::Emit("target_found", {{"target", "Poster1"}});
    // The position picks the wording: 0 is told as playing from the start, 3.2 further down as
    // playing on.
    AppEvents::Emit("video_started", {{"target", "Poster1"}, {"position", 0.0}});
    AppEvents::Emit("effect_shown", {{"effect", "sparkle"}});
    AppEvents::Emit("target_lost", {{"target", "Poster1"}});
    AppEvents::Emit("video_started", {{"target", "Poster1"}, {"position", 3.2}});
    AppEvents::Emit("photo_saved", {{"path", "/p/Photo_0.png"}});
    AppEvents::Emit("download_failed", {{"url", "http://h/b"}, {"error", "HTTP/1.1 404 Not Found"}});
    // The timeline must show this message without the colour tags and the space around the name.
    Platform::Log::Error("<color=#ff0000ff> ContentManager - </color>no video content for target 'x'");
    // A content problem gets its own section in the text and adds no line to the timeline.
    s.AddContentProblem("target 'graffiti' has no video record");
    const std::string text = s.Text(0);
    // The configuration line names the address it is about.
    EXPECT_NE(text.find("built-in values: HTTP/1.1 404 Not Found (from http://h/c.json)"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find("content        1 problem to fix:\n                 target 'graffiti' has no video record"),
        std::string::npos)
        << text;
    const std::vector<std::string> story = s.Timeline();
    const char* expected[] = {"Poster1 is in view",
                              "Poster1's video plays from the start",
                              "effect 'sparkle' shown",
                              "Poster1 is out of view",
                              "Poster1's video plays on from 3.2 s",
                              "photo saved: /p/Photo_0.png",
                              "download failed: http://h/b (HTTP/1.1 404 Not Found)",
                              "error: ContentManager - no video content for target 'x'"};
    // A wrong count has to stop the test here, since the loop indexes expected by the length of
    // the story. The eight lines leave out config_loaded, which the text reports on a line of its
    // own.
    ASSERT_EQ(story.size(), std::size(expected)) << text;
    for (size_t i = 0; i < story.size(); ++i)
        EXPECT_NE(story[i].find(expected[i]), std::string::npos) << story[i];
    EXPECT_NE(text.find("  what happened\n"), std::string::npos) << text;
}

TEST(RunSummary, ALongRunsTimelineStopsAtItsLimitAndSaysHowManyMore) {
    RunSummary s;
    // Even numbers find the target and odd ones lose it, so no two neighbouring events are alike.
    for (int i = 0; i < 100; ++i)
        AppEvents::Emit(i % 2 ? "target_lost" : "target_found", {{"target", "P"}});
    const auto story = s.Timeline();
    ASSERT_FALSE(story.empty());
    EXPECT_LT(story.size(), 100u);
    // The last line tells how much was left out, so a cut timeline cannot be taken for a complete
    // one.
    EXPECT_NE(story.back().find("more (the events have them all)"), std::string::npos) << story.back();
}
