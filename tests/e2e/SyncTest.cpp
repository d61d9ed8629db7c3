/*
 * Runs the viewer as a child process three times over one data folder and counts the events it
 * writes: a full download, a second run that must start no download, and a run with the host
 * stopped that must live on stored copies. Both tests share this sequence through CheckSync and
 * differ in how the host is started and stopped. The content is made only once the host's base
 * address is known, because the lists carry absolute links. The fixture's temporary folder holds
 * both the host's content and the viewer's data, so later runs find what the first one stored.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/EventFile.h"
#include "support/FreePort.h"
#include "support/TempDir.h"
#include "support/TestServer.h"
#include "support/ViewerRun.h"

using namespace Tovrel::Senvale;
using Testing::ChildProcess;
namespace fs = std::filesystem;

namespace {

using Testing::ReadEvents;
int Count(const std::vector<nlohmann::json>& events, const std::string& name) {
    return Testing::CountEvents(events, name);
}

using Testing::FreePort;

// A content host run as its own process: `senvale serve` or nginx.
struct Host {
    std::unique_ptr<ChildProcess> process;
    std::string base;
};

class SyncTest : public ::testing::Test {
protected:
    void MakeContent(const std::string& base) {
        Testing::CopyTestContent(dir / "content", base);
        for (const char* d : {"sparkles", "confetti"})
            TempDir::Write(dir / ("content/bundles/android/" + std::string(d)), std::string("package ") + d);
        // One record of each list names its file relative to the list, as a portable content folder does.
        Relative("content/api/videos.json", base + "/videos/Poster2.mp4", "../videos/Poster2.mp4");
        // This link starts with a slash and so resolves from the host's root, while the one above
        // climbs out of the list's folder: /api/ with ../videos/Poster2.mp4 gives
        // /videos/Poster2.mp4.
        Relative("content/api/effects.json", base + "/bundles/android/confetti", "/bundles/android/confetti");
    }
    void Relative(const std::string& list, const std::string& absolute, const std::string& relative) {
        std::string text = TempDir::Read(dir / list);
        // Searching with the quotes matches a whole JSON string, so a longer link with the same
        // beginning is not hit. The replacement starts at at + 1 and covers only the link, which
        // keeps both quotes in place.
        auto at = text.find("\"" + absolute + "\"");
        ASSERT_NE(at, std::string::npos) << absolute;
        text.replace(at + 1, absolute.size(), relative);
        TempDir::Write(dir / list, text);
    }

    // `senvale run` over the host; the events it wrote.
    std::vector<nlohmann::json> RunViewer(const std::string& base, bool loadAll, const std::string& name) {
        std::string events = dir / (name + ".jsonl");
        // The data folder is the same in every run, while events and log are named per run. The
        // network is given as online even after the host has stopped, so the viewer meets a host
        // that does not answer.
        std::vector<std::string> args = {
            "run",       "--data-dir", dir / "data",         "--config-link", base + "/config.json",
            "--seconds", "4",          "--events",           events,          "--network",
            "online",    "--log",      dir / (name + ".log")};
        if (loadAll)
            args.push_back("--load-all");
        ChildProcess viewer(SENVALE_BINARY, args);
        // The events are read only after the process has ended, when the file is complete.
        EXPECT_EQ(viewer.Wait(), 0) << viewer.Output();
        return ReadEvents(events);
    }

    // The order matters: the second and offline runs depend on what the first one stored. stopHost
    // must return only when the host is really gone, or the last run could still reach it.
    void CheckSync(const std::string& base, const std::function<void()>& stopHost) {
        auto first = RunViewer(base, true, "first");
        EXPECT_EQ(Count(first, "config_loaded"), 1);
        EXPECT_EQ(Count(first, "list_loaded"), 2);
        EXPECT_EQ(Count(first, "download_finished"), 4); // two videos, two packages
        EXPECT_EQ(Count(first, "download_failed"), 0);
        EXPECT_EQ(TempDir::Read(dir / "data/Cache/Videos/Poster1.mp4"),
                  TempDir::Read(dir / "content/videos/Poster1.mp4"));

        auto second = RunViewer(base, false, "second");
        EXPECT_EQ(Count(second, "download_started"), 0); // nothing changed on the host

        stopHost();
        auto offline = RunViewer(base, false, "offline");
        // With the host down this event can only come from the stored configuration.
        EXPECT_EQ(Count(offline, "config_loaded"), 1);
        EXPECT_EQ(Count(offline, "download_started"), 0);
        EXPECT_TRUE(fs::exists(dir / "data/Cache/Videos/Poster2.mp4"));
    }

    TempDir dir;
};

} // namespace

TEST_F(SyncTest, AgainstTheBuiltInContentServer) {
    ChildProcess serve(SENVALE_BINARY, {"serve", "--root", dir / "content", "--port", "0"});
    fs::create_directories(dir / "content");
    // Port 0 lets the system choose a port, so the address is known only from what the server
    // reports.
    const std::string base = Testing::ServedAddress(serve);
    ASSERT_FALSE(base.empty());
    MakeContent(base);
    CheckSync(base, [&] {
        serve.Terminate();
        // Waiting for the exit makes sure that the port is closed before the offline run begins.
        serve.Wait();
    });
}

TEST_F(SyncTest, AgainstNginx) {
    if (::system("command -v nginx >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nginx is not installed";
    // The port has to be picked beforehand, because it is written into both the lists and the
    // nginx configuration.
    int port = FreePort();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    MakeContent(base);
    // This also creates the folder for the configuration file, and nginx does not create missing
    // log folders itself.
    fs::create_directories(dir / "nginx/logs");
    std::string conf = dir / "nginx/nginx.conf";
    // As root the workers would drop to an account that cannot read the test's private folder.
    std::ofstream(conf)
        << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\npid "
        << (dir / "nginx/nginx.pid") << ";\n"
        << "error_log " << (dir / "nginx/logs/error.log") << ";\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log " << (dir / "nginx/logs/access.log") << ";\n"
        << "  types { application/json json; video/mp4 mp4; }\n  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << (dir / "nginx/tmp") << ";\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << (dir / "content") << "; }\n}\n";
    // With "daemon off" nginx stays in the foreground, so this child is the master process and
    // Terminate reaches it.
    ChildProcess nginx("nginx", {"-p", dir / "nginx", "-c", conf});
    // Up once it answers.
    bool up = false;
    // Up to 100 tries with 50 ms between them, about 5 s plus the time of the requests. With -f
    // curl also fails on an HTTP error status, so the host counts as up only when it really
    // delivers config.json.
    for (int i = 0; i < 100 && !up; ++i) {
        up = ::system(("curl -sf -o /dev/null " + base + "/config.json").c_str()) == 0;
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << TempDir::Read(dir / "nginx/logs/error.log");
    CheckSync(base, [&] {
        nginx.Terminate();
        nginx.Wait();
    });
}
