// The viewer itself (`senvale run`) under faults: downloads cut in every way, stalls and trickles, the
// process killed in the middle of a sync, hostile lists and damaged stored files. Whatever happens, the
// cached files stay whole, nothing is lost, the next run converges and nothing is left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/store/Serializer.h"
#include "support/ChildProcess.h"
#include "support/EventFile.h"
#include "support/RawServer.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

using namespace Tovrel::Senvale;
using Testing::ChildProcess;
using Testing::CountEvents;
using Testing::RawServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Later than the 2024 stamps the tests expect in the stored list. Writing it into a record's
// updated_at marks that record as changed, and finding it in the stored list later shows that the
// change went through.
const char* const NewStamp = "2025-06-01T00:00:00Z";

// Every file under a folder whose name says it is a write or download still under way.
std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overloads keep the walk from throwing: a folder that does not exist gives an
    // empty result, and an error on the way ends the walk with what was found so far.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.find(".part-") != std::string::npos || name.find(".tmp-") != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// A server process that sends the head and part of a body, then is killed.
class DyingServer {
public:
    // The socket is bound and listening before the fork, so the parent knows the port at once and
    // a client may connect before the child has reached accept; the kernel queues the connection.
    DyingServer(const std::string& head, const std::string& part) {
        const std::string answer = head + part; // made before the fork: the child only sends it
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port asked for is 0 and the kernel picks a free one;
        // getsockname below reads back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        pid_ = ::fork();
        // The child answers one connection and ends by SIGKILL, so it never returns into the
        // copied test program and runs none of its destructors or exit handlers. The kernel then
        // closes its sockets. As the parent closes its own copy of the listening socket, later
        // connections find nobody there.
        if (pid_ == 0) {
            int fd = ::accept(listen_, nullptr, nullptr);
            char buf[4096];
            ::recv(fd, buf, sizeof buf, 0);
            RawServer::Send(fd, answer);
            ::raise(SIGKILL);
        }
        ::close(listen_);
    }
    ~DyingServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The path is appended as it stands, so it must begin with a slash. The child sends the same
    // answer whatever path is asked for.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // Of use only inside the constructor: the parent has closed it by the time that returns, so
    // the number must not be used afterwards.
    int listen_ = -1;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Each test works in one temporary folder: "content" is what the server offers, "data" is what the
// viewer keeps. Runs in one test share "data", so a run starts from what the one before left,
// unless the test deletes that folder.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Started first because copying the content needs the server's base URL.
        server.Start();
        Testing::CopyTestContent(dir / "content", server.BaseUrl());
        // Writes a small stand-alone body for each bundle, for example "package sparkles" in
        // content/bundles/android/sparkles.
        for (const char* d : {"sparkles", "confetti"})
            TempDir::Write(dir / ("content/bundles/android/" + std::string(d)), std::string("package ") + d);
        server.ServeFolder(dir / "content");
        // Stalls are seen after a second, so the faults fit in a short run.
        TempDir::Write(dir / "settings.json",
                       R"({"network": {"stallTimeoutSeconds": 1, "connectTimeoutMs": 2000}})");
    }

    struct Outcome {
        int code = -1;
        std::vector<nlohmann::json> events;
        std::string log;
    };

    // The name picks the event and log files, so runs in one test take different names to keep
    // their records apart. The data folder does not depend on it. Seconds go through
    // std::to_string, so 2.5 is passed as "2.500000".
    std::vector<std::string> RunArgs(const std::string& name, double seconds, bool loadAll, int fps = 60) {
        std::vector<std::string> args = {"run",
                                         "--data-dir",
                                         dir / "data",
                                         "--config-link",
                                         server.Url("/config.json"),
                                         "--settings",
                                         dir / "settings.json",
                                         "--seconds",
                                         std::to_string(seconds),
                                         "--fps",
                                         std::to_string(fps),
                                         "--events",
                                         dir / (name + ".jsonl"),
                                         "--network",
                                         "online",
                                         "--log",
                                         dir / (name + ".log"),
                                         "--quiet"};
        if (loadAll)
            args.push_back("--load-all");
        return args;
    }

    // Blocks until the viewer exits, for at most 120 seconds, and reads the events and the log
    // only then, when nothing is being added to them.
    Outcome Run(const std::string& name, double seconds, bool loadAll, int fps = 60) {
        ChildProcess viewer(SENVALE_BINARY, RunArgs(name, seconds, loadAll, fps));
        Outcome out;
        out.code = viewer.Wait(120s);
        out.events = Testing::ReadEvents(dir / (name + ".jsonl"));
        out.log = TempDir::Read(dir / (name + ".log"));
        return out;
    }

    // Edits the list as it now is on disk, so edits add up until the content is copied or written
    // again. The callback gets the items array by reference and changes it in place.
    void EditVideos(const std::function<void(nlohmann::json&)>& edit) {
        auto j = nlohmann::json::parse(TempDir::Read(dir / "content/api/videos.json"));
        edit(j["items"]);
        TempDir::Write(dir / "content/api/videos.json", j.dump());
    }

    std::vector<VideoData> StoredVideos() {
        return Platform::Serializer::ReadFile<std::vector<VideoData>>(dir / "data/Cache/videos.dat");
    }
    std::string Cached(const std::string& name) { return TempDir::Read(dir / ("data/Cache/Videos/" + name)); }

    // Declared before the server and so destroyed after it: the folder outlives the server that
    // reads from it.
    TempDir dir;
    Testing::TestServer server;
};

} // namespace

TEST_F(FaultTest, ReDownloadCutInTheMiddleKeepsTheOldVideoAndConvergesLater) {
    const std::string fresh = Testing::PatternBytes(0, 200000);
    TempDir::Write(dir / "content/videos/new/Poster1.mp4", fresh);
    // Announces the full 200000 bytes whatever is sent after it, which is how the client can tell
    // that a body ended early.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(fresh.size()) +
        "\r\n\r\n";
    // Each way a body can end early: a clean close (FIN) after a few bytes, half and all but one; a reset
    // (RST) before and after some of the body; the server killed half way.
    struct Cut {
        std::string kind;
        size_t sent;
    };
    // With 200000 bytes the cuts fall after 1, 100000 and 199999 bytes for a close, 0 and 100000
    // for a reset, and 100000 for the kill.
    const std::vector<Cut> cuts = {{"fin", 1}, {"fin", fresh.size() / 2}, {"fin", fresh.size() - 1},
                                   {"rst", 0}, {"rst", fresh.size() / 2}, {"killed", fresh.size() / 2}};
    int round = 0;
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.kind + " after " + std::to_string(cut.sent) + " bytes");
        const std::string tag = "r" + std::to_string(round++);
        // The last round ended with the new video cached and the new stamp stored, so nothing
        // would be left to download. Deleting the data and copying the content again brings back
        // the old record and the old video.
        fs::remove_all(dir / "data");
        Testing::CopyTestContent(dir / "content", server.BaseUrl());
        server.ClearFaults();
        ASSERT_EQ(Run(tag + "-first", 2.5, true).code, 0);
        const std::string old = Cached("Poster1.mp4");
        ASSERT_EQ(old, TempDir::Read(dir / "content/videos/Poster1.mp4"));

        // Held outside the branches so that the server in use lives through the cut run; both go
        // at the end of the round.
        std::unique_ptr<RawServer> reset;
        std::unique_ptr<DyingServer> dying;
        std::string url = server.Url("/videos/new/Poster1.mp4");
        if (cut.kind == "fin") {
            server.CutOff("/videos/new/Poster1.mp4", fresh.substr(0, cut.sent), fresh.size());
        } else if (cut.kind == "rst") {
            // Capturing by reference is sound here because head, fresh and cut all outlive the
            // server. With 0 bytes sent, only the headers go out before the reset.
            reset = std::make_unique<RawServer>([&](int fd, const RawServer&) {
                RawServer::Send(fd, head + fresh.substr(0, cut.sent));
                RawServer::Reset(fd);
            });
            url = reset->Url("/Poster1.mp4");
        } else {
            dying = std::make_unique<DyingServer>(head, fresh.substr(0, cut.sent));
            url = dying->Url("/Poster1.mp4");
        }
        EditVideos([&](nlohmann::json& items) {
            items[0]["updated_at"] = NewStamp;
            items[0]["video_url"] = url;
        });
        auto cutRun = Run(tag + "-cut", 2.5, false);
        EXPECT_EQ(cutRun.code, 1) << "a download it needed failed";
        EXPECT_EQ(CountEvents(cutRun.events, "download_failed"), 1);
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes
        // of two videos.
        EXPECT_TRUE(Cached("Poster1.mp4") == old) << "the old video changed";
        // The old stamp must stay while the old video does. Were the new one stored, the next run
        // would take the record for up to date and not fetch the new video.
        EXPECT_EQ(StoredVideos()[0].updated_at, "2024-03-05T12:30:00Z");
        EXPECT_TRUE(Leftovers(dir / "data").empty());

        // The server mends: the next run brings the new video in.
        server.ClearFaults();
        // Only the address changes; updated_at still holds NewStamp from the edit before the cut
        // run.
        EditVideos(
            [&](nlohmann::json& items) { items[0]["video_url"] = server.Url("/videos/new/Poster1.mp4"); });
        auto mended = Run(tag + "-mended", 2.5, false);
        EXPECT_EQ(mended.code, 0);
        EXPECT_TRUE(Cached("Poster1.mp4") == fresh) << "the new video did not arrive whole";
        EXPECT_EQ(StoredVideos()[0].updated_at, NewStamp);
    }
}

TEST_F(FaultTest, StalledOrTricklingDownloadFailsInTimeAndTheNextRecordStillSyncs) {
    const size_t length = 100000;
    RawServer trickle([&](int fd, const RawServer& s) {
        RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
        // At ten bytes a second the 100000 bytes would take 10000 seconds, yet no gap comes near
        // the one-second stall limit. A check on the silence between bytes alone would not end
        // this download.
        for (size_t i = 0; i < length && !s.Stopping(); ++i) {
            // A failed send means the client has gone, which ends the handler early.
            if (!RawServer::Send(fd, "x"))
                return;
            std::this_thread::sleep_for(100ms);
        }
    });
    // Takes the connection and holds it open without a byte until the server is stopping.
    RawServer silent([](int, const RawServer& s) {
        while (!s.Stopping())
            std::this_thread::sleep_for(10ms);
    });
    server.Stall("/stall/head", "", length);
    server.Stall("/stall/half", std::string(length / 2, 'x'), length);
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"no answer at all", silent.Url("/Poster1.mp4")},
        {"headers, then nothing", server.Url("/stall/head")},
        {"half the body, then nothing", server.Url("/stall/half")},
        {"a byte every 100 ms", trickle.Url("/Poster1.mp4")}};
    int round = 0;
    for (const auto& [kind, url] : kinds) {
        SCOPED_TRACE(kind);
        const std::string tag = "s" + std::to_string(round++);
        fs::remove_all(dir / "data");
        Testing::CopyTestContent(dir / "content", server.BaseUrl());
        ASSERT_EQ(Run(tag + "-first", 2.5, true).code, 0);
        const std::string old = Cached("Poster1.mp4");
        // Both records changed; the first one's download hangs in its own way.
        EditVideos([&](nlohmann::json& items) {
            items[0]["updated_at"] = NewStamp;
            items[0]["video_url"] = url;
            // The second record keeps its working address, so its new stamp can reach the stored
            // list only if the sync goes on past the first.
            items[1]["updated_at"] = NewStamp;
        });
        auto started = std::chrono::steady_clock::now();
        auto run = Run(tag + "-stalled", 6, false);
        // Frees the held responses before the checks and before the next round.
        server.ReleaseStalls();
        EXPECT_EQ(run.code, 1) << "a download it needed failed";
        // The run is asked for 6 seconds; the 20 leave room for start and exit but stay far below
        // the 120 that Run would wait for a hung viewer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_EQ(CountEvents(run.events, "download_failed"), 1);
        // Shows that the download ended by the timeout and not by some other error.
        EXPECT_NE(run.log.find("Request timeout"), std::string::npos);
        EXPECT_TRUE(Cached("Poster1.mp4") == old);
        auto stored = StoredVideos();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].updated_at, "2024-03-05T12:30:00Z");
        EXPECT_EQ(stored[1].updated_at, NewStamp) << "the record after the stalled one did not sync";
        EXPECT_TRUE(Leftovers(dir / "data").empty());
    }
}

TEST_F(FaultTest, KilledAtRandomMomentsDuringASyncLosesNothingAndConverges) {
    constexpr int Records = 300, Kills = 20;
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < Records; ++i) {
        std::string name = "Clip" + std::to_string(i);
        // Each clip gets its own pattern arguments, 15838 and 1002 for Clip2, so a file stored
        // under another clip's name shows up in the final comparison.
        TempDir::Write(dir / ("content/videos/many/" + name + ".mp4"),
                       Testing::PatternBytes(i * 7919, 1000 + i));
        items.push_back({{"id", "v-" + std::to_string(i)},
                         {"name", name},
                         {"video_url", server.Url("/videos/many/" + name + ".mp4")},
                         {"timeline", nlohmann::json::array()},
                         {"updated_at", "2024-01-01T00:00:00Z"}});
    }
    TempDir::Write(dir / "content/api/videos.json", nlohmann::json{{"items", items}}.dump());

    // A new seed each time varies the moments; the trace prints it with a failure so that the same
    // delays can be drawn again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(50, 4000);
    for (int k = 0; k < Kills; ++k) {
        // Asked to run for 30 seconds, while the latest kill comes after 4, so the signal meets a
        // viewer still at work. The data is not cleared between kills: each run goes on from what
        // the last one left.
        ChildProcess viewer(SENVALE_BINARY, RunArgs("kill" + std::to_string(k), 30, true, 300));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        viewer.Signal(SIGKILL);
        // Waits for the process to be gone, so nothing is writing when the lists are read.
        viewer.Wait();
        // Whatever moment it died at, a stored list is whole or absent, never torn.
        for (const char* list : {"videos.dat", "effects.dat"}) {
            std::string file = dir / ("data/Cache/" + std::string(list));
            if (!fs::exists(file))
                continue;
            if (std::string(list) == "videos.dat")
                EXPECT_NO_THROW(Platform::Serializer::ReadFile<std::vector<VideoData>>(file))
                    << "after kill " << k;
            else
                EXPECT_NO_THROW(Platform::Serializer::ReadFile<std::vector<EffectData>>(file))
                    << "after kill " << k;
        }
    }
    // The next runs bring everything in; the stored list then names every record and every file is whole.
    std::vector<VideoData> stored;
    // The list starts empty, so at least one run is made; the loop stops as soon as all 300
    // records are stored, or after three runs.
    for (int attempt = 0; attempt < 3 && stored.size() < Records; ++attempt) {
        auto run = Run("converge" + std::to_string(attempt), 20, true, 300);
        ASSERT_EQ(run.code, 0);
        if (fs::exists(dir / "data/Cache/videos.dat"))
            stored = StoredVideos();
    }
    ASSERT_EQ(stored.size(), static_cast<size_t>(Records));
    for (int i = 0; i < Records; ++i) {
        std::string name = "Clip" + std::to_string(i) + ".mp4";
        EXPECT_TRUE(Cached(name) == TempDir::Read(dir / ("content/videos/many/" + name))) << name;
    }
    EXPECT_TRUE(Leftovers(dir / "data").empty());
}

TEST_F(FaultTest, HostileListsAndDamagedFilesNeitherCrashNorStopTheSync) {
    // A list nested far deeper than any stack: refused, the run goes on to its end and says it had no list.
    constexpr size_t Deep = 200000;
    const std::string goodList = TempDir::Read(dir / "content/api/videos.json");
    TempDir::Write(dir / "content/api/videos.json",
                   "{\"items\":" + std::string(Deep, '[') + std::string(Deep, ']') + "}");
    auto deep = Run("deep", 2, true);
    EXPECT_EQ(deep.code, 1);
    EXPECT_NE(deep.log.find("The video list could not be read"), std::string::npos);

    // One record of the wrong shape is refused alone; a damaged stored list is set aside.
    TempDir::Write(dir / "content/api/videos.json", goodList);
    EditVideos([](nlohmann::json& items) {
        auto numeric = items[0];
        // A number where the other records have a string. The copy goes in as a third item, behind
        // the two good ones.
        numeric["id"] = 7;
        numeric["name"] = "Numeric";
        items.push_back(numeric);
    });
    fs::create_directories(dir / "data/Cache");
    // The length is given because the text begins with a zero byte: built from the bare literal,
    // the string would be empty. The 10 counts two control bytes, a space and "damaged".
    TempDir::Write(dir / "data/Cache/videos.dat", std::string("\x00\x01 damaged", 10));
    auto damaged = Run("damaged", 2.5, true);
    // Neither the refused record nor the damaged list makes the run count as failed.
    EXPECT_EQ(damaged.code, 0);
    EXPECT_NE(damaged.log.find("Refused video record \"7\""), std::string::npos);
    EXPECT_NE(damaged.log.find("set aside as"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "data/Cache/videos.dat.damaged"));
    // The list written anew holds the two good records and not the refused third.
    ASSERT_EQ(StoredVideos().size(), 2u);
    EXPECT_TRUE(Cached("Poster2.mp4") == TempDir::Read(dir / "content/videos/Poster2.mp4"));
}
