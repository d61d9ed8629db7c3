/*
 * Starts `senvale serve` as a child process and checks it from outside: by raw HTTP requests, by
 * the viewer's own WebRequest, and by its exit status. The servers that are sent requests listen
 * on port 0, so StartServe must first read the chosen port from the opening line of output. The
 * fixture keeps two separate folders, one served and one that must stay out of reach except as a
 * place for downloads. The remaining checks cover clients that stall or send too much, and command
 * lines or ports that cannot be used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/loop/Engine.h"
#include "platform/net/WebRequest.h"
#include "support/ChildProcess.h"
#include "support/NetRawHttp.h"
#include "support/NetTestLoop.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

using namespace Tovrel::Senvale;
using Testing::RawHttp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// `senvale serve` as a child process, its stdout and its log (stderr) read through one pipe.
struct ServeProcess : Testing::ChildProcess {
    explicit ServeProcess(std::vector<std::string> args)
        : ChildProcess(SENVALE_BINARY, std::move(args), true) {}
};

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(root.path()) / "videos");
        // The bytes follow a pattern, so PatternBytes(offset, length) gives the expected content
        // of any slice without reading the file.
        Testing::WritePatternFile(fs::path(root.path()) / "videos" / "clip.mp4", 4096);
        TempDir::Write(outside / "secret.txt", "secret");
        // A link inside the root whose target lies outside it: the path itself has no dot
        // segments, so only following the link shows where it leads.
        fs::create_symlink(outside / "secret.txt", fs::path(root.path()) / "leak.txt");
    }

    // Starts the server and gives its port, read from the first line.
    int StartServe(ServeProcess& serve) {
        std::string first = serve.ReadLine();
        std::smatch m;
        // The temporary folder's path may itself contain links, and the server prints the resolved
        // root.
        std::string canonicalRoot = fs::canonical(root.path()).string();
        static const std::regex line("^Serving (.+) at http://127\\.0\\.0\\.1:([0-9]+)/$");
        EXPECT_TRUE(std::regex_match(first, m, line)) << first;
        // Without a match there are no groups to read. The 0 returned here stops the caller at its
        // ASSERT_GT.
        if (m.empty())
            return 0;
        EXPECT_EQ(m[1].str(), canonicalRoot);
        return std::stoi(m[2].str());
    }

    TempDir root;
    TempDir outside;
};

TEST_F(ServeTest, ServesRangesValidatorsAndRefusesTraversal) {
    ServeProcess serve({"serve", "--root", root.path(), "--port", "0", "--verbose"});
    int port = StartServe(serve);
    ASSERT_GT(port, 0);

    auto whole = RawHttp(port, "GET", "/videos/clip.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-type"), "video/mp4");
    EXPECT_EQ(whole.body, Testing::PatternBytes(0, 4096));

    // Both ends of a byte range are inclusive, so 100-199 is 100 bytes.
    auto part = RawHttp(port, "GET", "/videos/clip.mp4", "Range: bytes=100-199\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("content-range"), "bytes 100-199/4096");
    EXPECT_EQ(part.body, Testing::PatternBytes(100, 100));
    // The last byte of the file has offset 4095, so a range from 4096 holds nothing and cannot be
    // satisfied.
    EXPECT_EQ(RawHttp(port, "GET", "/videos/clip.mp4", "Range: bytes=4096-\r\n").status, 416);

    // The validators are taken from the first answer and sent back unchanged, so the file counts
    // as not modified.
    EXPECT_EQ(
        RawHttp(port, "GET", "/videos/clip.mp4", "If-None-Match: " + whole.header("etag") + "\r\n").status,
        304);
    EXPECT_EQ(RawHttp(port, "GET", "/videos/clip.mp4",
                      "If-Modified-Since: " + whole.header("last-modified") + "\r\n")
                  .status,
              304);
    auto head = RawHttp(port, "HEAD", "/videos/clip.mp4");
    EXPECT_EQ(head.header("content-length"), "4096");
    EXPECT_EQ(head.body, "");

    // The first three climb with dot segments, plain or percent-encoded, the third with encoded
    // slashes too; the last is the link made in SetUp.
    for (const char* target :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/videos/..%2F..%2Fsecret.txt", "/leak.txt"}) {
        SCOPED_TRACE(target);
        auto r = RawHttp(port, "GET", target);
        EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }

    // With --verbose each request is logged (on stderr): method, path, status, bytes.
    bool logged = false;
    // An empty line, which is also what a second without output gives, ends the loop. The expected
    // entry belongs to the range request above: status 206 and 100 bytes.
    for (std::string line; !(line = serve.ReadLine(1000ms)).empty();) {
        if (line == "GET /videos/clip.mp4 206 100")
            logged = true;
    }
    EXPECT_TRUE(logged);

    serve.Signal(SIGTERM);
    // 143 is 128 plus 15, the number of SIGTERM; the SIGINT tests expect 128 plus 2, which is 130.
    EXPECT_EQ(serve.Wait(), 143); // stopped by SIGTERM, as a well-behaved server reports it
    EXPECT_EQ(RawHttp(port, "GET", "/videos/clip.mp4").status, 0);
}

TEST_F(ServeTest, ViewerRequestsReachServedTestContent) {
    ServeProcess serve({"serve", "--root", root.path(), "--port", "0"});
    int port = StartServe(serve);
    ASSERT_GT(port, 0);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The lists need the port in their links, so the content is copied in while the server already
    // runs.
    Testing::CopyTestContent(root.path(), base);

    Platform::Engine engine({.fixedStep = true, .fps = 30});
    auto list = Platform::WebRequest::Get(base + "/api/videos.json");
    auto op = list->Send();
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return list->IsDone(); }));
    EXPECT_EQ(list->Error(), "");
    EXPECT_NE(list->Text().find("\"video_url\": \"" + base + "/videos/Poster1.mp4\""), std::string::npos);

    auto video = Platform::WebRequest::Get(base + "/videos/Poster1.mp4");
    // The body goes to a file in the other folder, so the download does not overwrite the file
    // being served.
    video->body = std::make_shared<Platform::FileBody>(outside / "Poster1.mp4");
    auto op2 = video->Send();
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return video->IsDone(); }));
    EXPECT_EQ(video->Error(), "");
    EXPECT_EQ(video->DownloadProgress(), 1.0f);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole videos.
    EXPECT_TRUE(TempDir::Read(outside / "Poster1.mp4") == TempDir::Read(root / "videos/Poster1.mp4"));

    serve.Signal(SIGINT);
    EXPECT_EQ(serve.Wait(), 130);
}

TEST_F(ServeTest, FifoSlowClientsAndAHeaderFloodLeaveItServingAndTheFirstSigintStopsIt) {
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // server that simply opened it would hang, so each of the repeated requests has to come back
    // with 404.
    ASSERT_EQ(::mkfifo((root / "videos/pipe.mp4").c_str(), 0600), 0);
    ServeProcess serve({"serve", "--root", root.path(), "--port", "0"});
    int port = StartServe(serve);
    ASSERT_GT(port, 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(RawHttp(port, "GET", "/videos/pipe.mp4").status, 404);
    // More slow heads than a worker-per-connection server has workers, each sending a line now and then.
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // There is no blank line at the end, so the head stays unfinished and the server keeps
        // waiting for the rest. The send below leaves out the string's terminating zero.
        const char head[] = "GET /videos/clip.mp4 HTTP/1.1\r\nX-Slow: 1\r\n";
        ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::string flood;
    // Each line is 9 + 1000 + 2 = 1011 bytes, so the head grows by 202,200 bytes.
    for (int i = 0; i < 200; ++i)
        flood += "X-Flood: " + std::string(1000, 'f') + "\r\n";
    EXPECT_EQ(RawHttp(port, "GET", "/videos/clip.mp4", flood).status, 431);
    EXPECT_EQ(RawHttp(port, "GET", "/videos/clip.mp4").status, 200);

    serve.Signal(SIGINT);
    // The 40 slow connections are still open here and are closed only afterwards, so stopping must
    // not wait for them.
    EXPECT_EQ(serve.Wait(std::chrono::seconds(5)), 130);
    for (int fd : slow)
        ::close(fd);
}

TEST_F(ServeTest, ClearErrorsForBadArguments) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 stands for a command line that is refused, 1 for a server that cannot start with
    // the values given.
    for (const Case& c : {Case{{"serve"}, 2}, Case{{"serve", "--root", "/no/such/folder", "--port", "0"}, 1},
                          Case{{"serve", "--root", root.path(), "--port", "70000"}, 2},
                          Case{{"serve", "--root", root.path(), "--bogus"}, 2}}) {
        ServeProcess serve(c.args);
        EXPECT_EQ(serve.Wait(), c.status) << c.args.size();
    }
    // A port that is taken.
    ServeProcess first({"serve", "--root", root.path(), "--port", "0"});
    int port = StartServe(first);
    ASSERT_GT(port, 0);
    // The first server is still running and holds the port.
    ServeProcess second({"serve", "--root", root.path(), "--port", std::to_string(port)});
    EXPECT_EQ(second.Wait(), 1);
}

} // namespace
