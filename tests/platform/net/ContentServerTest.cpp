/*
 * Runs a ContentServer over a temporary folder and talks to it through real loopback sockets.
 * Ordinary requests go through RawHttp, which hands back status, headers and body; Client is a
 * bare socket for cases that need several requests on one connection, an unfinished head or plain
 * silence. Tests add and change files while the server runs, so a request has to see the folder as
 * it is at that moment. The cases go from plain replies, ranges and validators to paths that lead
 * out of the root, connection limits and stopping.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/net/ContentServer.h"
#include "support/NetRawHttp.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Testing::RawHttp;
namespace fs = std::filesystem;

namespace {

// Each test gets its own server and two separate folders: root is served, while outside is not and
// is linked to from root.
class ContentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(root.path()) / "videos");
        // The bytes follow a known pattern, so a range reply can be checked for its position as
        // well as its length.
        Testing::WritePatternFile(fs::path(root.path()) / "videos" / "clip.mp4", 1000);
        TempDir::Write(fs::path(root.path()) / "api" / "videos.json", "{\"items\":[]}");
        TempDir::Write(fs::path(outside.path()) / "secret.txt", "secret");
        // leak.txt and leakdir lead out of the root, one as a file and one as a folder, and must
        // be refused; alias.mp4 leads to a file inside it and must be served.
        fs::create_symlink(fs::path(outside.path()) / "secret.txt", fs::path(root.path()) / "leak.txt");
        fs::create_symlink(outside.path(), fs::path(root.path()) / "leakdir");
        fs::create_symlink(fs::path(root.path()) / "videos" / "clip.mp4",
                           fs::path(root.path()) / "alias.mp4");
        // A fatal failure here keeps the test body from running against a server that is not up.
        ASSERT_TRUE(server.Start()) << server.Error();
    }

    // Callers end each header line with CRLF themselves.
    Testing::RawResponse Get(const std::string& target, const std::string& headers = "") {
        return RawHttp(server.Port(), "GET", target, headers);
    }

    // The order matters: root must exist before the server is given its path, and members are
    // destroyed in reverse, so the server goes before the folders.
    TempDir root;
    TempDir outside;
    ContentServer server{{.root = root.path(), .logRequests = false}};
};

TEST_F(ContentServerTest, ServesFilesWithTheirContentType) {
    TempDir::Write(fs::path(root.path()) / "a.png", "p");
    TempDir::Write(fs::path(root.path()) / "b.JPG", "j");
    TempDir::Write(fs::path(root.path()) / "pack.zip", "z");
    TempDir::Write(fs::path(root.path()) / "bundles" / "sparkles", "s");
    struct Case {
        const char* target;
        const char* type;
    };
    // The upper-case extension has to count like the lower-case one, and a name without an
    // extension falls back to application/octet-stream.
    for (Case c :
         {Case{"/api/videos.json", "application/json"}, Case{"/videos/clip.mp4", "video/mp4"},
          Case{"/a.png", "image/png"}, Case{"/b.JPG", "image/jpeg"}, Case{"/pack.zip", "application/zip"},
          Case{"/bundles/sparkles", "application/octet-stream"}}) {
        SCOPED_TRACE(c.target);
        auto r = Get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), c.type);
    }
    auto clip = Get("/videos/clip.mp4");
    EXPECT_EQ(clip.body, Testing::PatternBytes(0, 1000));
    EXPECT_EQ(clip.header("content-length"), "1000");
    EXPECT_EQ(clip.header("accept-ranges"), "bytes");
    // The query must be left out when the file is looked up.
    EXPECT_EQ(Get("/api/videos.json?v=3").body, "{\"items\":[]}");
}

TEST_F(ContentServerTest, AnswersByteRanges) {
    struct Case {
        const char* range;
        int status;
        uint64_t first;
        size_t length;
        const char* contentRange;
    };
    // Both ends of a range count, so 0-9 is 10 bytes. A suffix counts from the end: -5 of 1000
    // bytes starts at 995. An end past the file is cut to 999, and a suffix longer than the file
    // gives all of it, still as 206.
    for (Case c : {Case{"bytes=0-9", 206, 0, 10, "bytes 0-9/1000"},
                   Case{"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
                   Case{"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
                   Case{"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
                   Case{"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
                   // Several ranges: the whole file.
                   Case{"bytes=0-1,5-6", 200, 0, 1000, ""}}) {
        SCOPED_TRACE(c.range);
        auto r = Get("/videos/clip.mp4", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, Testing::PatternBytes(c.first, c.length));
        EXPECT_EQ(r.header("content-range"), c.contentRange);
        EXPECT_EQ(r.header("content-length"), std::to_string(c.length));
    }
    // Offsets run from 0 to 999, so 1000 is already past the end, and a suffix of zero bytes asks
    // for nothing. The 416 reply still tells the file's length, so a client can ask again.
    for (const char* unsatisfiable : {"bytes=1000-", "bytes=5000-6000", "bytes=-0"}) {
        SCOPED_TRACE(unsatisfiable);
        auto r = Get("/videos/clip.mp4", std::string("Range: ") + unsatisfiable + "\r\n");
        EXPECT_EQ(r.status, 416);
        EXPECT_EQ(r.header("content-range"), "bytes */1000");
    }
}

TEST_F(ContentServerTest, RangeIsIgnoredWhenIfRangeNoLongerMatches) {
    std::string etag = Get("/videos/clip.mp4").header("etag");
    // The tag names the version the client already holds a part of. If it differs, a piece of the
    // present file would not fit those bytes, so the whole file is sent.
    auto same = Get("/videos/clip.mp4", "Range: bytes=0-9\r\nIf-Range: " + etag + "\r\n");
    EXPECT_EQ(same.status, 206);
    auto changed = Get("/videos/clip.mp4", "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body.size(), 1000u);
}

TEST_F(ContentServerTest, ValidatorsGiveNotModified) {
    auto first = Get("/videos/clip.mp4");
    std::string etag = first.header("etag");
    std::string lastModified = first.header("last-modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(lastModified.empty());
    struct Case {
        std::string headers;
        int status;
    };
    // A tag matches alone, within a list, with the weak prefix W/ or through an asterisk. The file
    // was written moments ago, so it is newer than a date in 2000 and is sent in full; a date that
    // cannot be parsed is ignored.
    for (const Case& c :
         {Case{"If-None-Match: " + etag + "\r\n", 304}, Case{"If-None-Match: \"x\", " + etag + "\r\n", 304},
          Case{"If-None-Match: W/" + etag + "\r\n", 304}, Case{"If-None-Match: *\r\n", 304},
          Case{"If-None-Match: \"other\"\r\n", 200}, Case{"If-Modified-Since: " + lastModified + "\r\n", 304},
          Case{"If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 200},
          Case{"If-Modified-Since: not a date\r\n", 200},
          // The tag decides when both are sent.
          Case{"If-None-Match: \"other\"\r\nIf-Modified-Since: " + lastModified + "\r\n", 200}}) {
        SCOPED_TRACE(c.headers);
        auto r = Get("/videos/clip.mp4", c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.status == 304 ? 0u : 1000u);
        // The tag is expected on a 304 as well, where the body is empty.
        EXPECT_EQ(r.header("etag"), etag);
    }
    // A changed file gets a new tag.
    Testing::WritePatternFile(fs::path(root.path()) / "videos" / "clip.mp4", 1001);
    EXPECT_EQ(Get("/videos/clip.mp4", "If-None-Match: " + etag + "\r\n").status, 200);
}

TEST_F(ContentServerTest, HeadGivesHeadersOnly) {
    auto r = RawHttp(server.Port(), "HEAD", "/videos/clip.mp4");
    EXPECT_EQ(r.status, 200);
    // The length is that of the body a GET would send, not of the empty one sent here.
    EXPECT_EQ(r.header("content-length"), "1000");
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_FALSE(r.header("etag").empty());
    EXPECT_EQ(r.body, "");
}

TEST_F(ContentServerTest, NothingOutsideTheRootIsReachable) {
    struct Case {
        const char* target;
        int status;
    };
    // %2e is an encoded dot, so the path has to be judged after decoding. /videos/../../ climbs
    // one level more than it went down. //etc/passwd is looked up below the root, where there is
    // no such file, hence 404 and not 403. An encoded zero byte would end a C string right after
    // clip.mp4, so that target gets 400.
    for (Case c : {Case{"/../secret.txt", 403}, Case{"/%2e%2e/secret.txt", 403},
                   Case{"/%2E%2E/%2E%2E/etc/passwd", 403}, Case{"/videos/../../secret.txt", 403},
                   Case{"/videos/%2e%2e/%2e%2e/secret.txt", 403}, Case{"/leak.txt", 403},
                   Case{"/leakdir/secret.txt", 403}, Case{"//etc/passwd", 404},
                   Case{"/nothing-here.json", 404}, Case{"/videos/clip.mp4%00.json", 400}}) {
        SCOPED_TRACE(c.target);
        auto r = Get(c.target);
        EXPECT_EQ(r.status, c.status);
        // Some targets contain the word secret themselves, so this also fails when an error reply
        // repeats the path.
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
        EXPECT_EQ(r.body.find("root:"), std::string::npos);
    }
    // A link that stays inside is fine.
    EXPECT_EQ(Get("/alias.mp4").status, 200);
    EXPECT_EQ(Get("/videos/./clip.mp4").status, 200);
}

TEST_F(ContentServerTest, OnlyReadsAreAllowed) {
    auto r = RawHttp(server.Port(), "POST", "/api/videos.json", "Content-Length: 0\r\n");
    EXPECT_EQ(r.status, 405);
    // The file is read from disk, not through the server, to show that the refused POST left it as
    // it was.
    EXPECT_EQ(TempDir::Read(fs::path(root.path()) / "api" / "videos.json"), "{\"items\":[]}");
}

TEST_F(ContentServerTest, StopsAndFreesThePort) {
    int port = server.Port();
    server.Stop();
    // Status 0 stands for no answer at all.
    EXPECT_EQ(RawHttp(port, "GET", "/api/videos.json").status, 0);
    // The port is asked for by number this time; the bind can only succeed if Stop has closed the
    // listening socket.
    ContentServer again{{.root = root.path(), .port = port, .logRequests = false}};
    ASSERT_TRUE(again.Start()) << again.Error();
    EXPECT_EQ(RawHttp(port, "GET", "/api/videos.json").status, 200);
}

TEST_F(ContentServerTest, TakenPortIsAnError) {
    ContentServer second{{.root = root.path(), .port = server.Port(), .logRequests = false}};
    EXPECT_FALSE(second.Start());
    // rfind from position 0 matches only at the front, so this checks how the text starts and
    // leaves open what follows the address.
    EXPECT_EQ(second.Error().rfind("Cannot listen on 127.0.0.1:" + std::to_string(server.Port()), 0), 0u)
        << second.Error();
}

// A client socket that sends what it is told and reads what comes, with a time-out.
struct Client {
    // Owned by this object and closed in the destructor. Lists of clients hold them through
    // unique_ptr, so a growing vector moves pointers and does not copy a Client and close its
    // socket.
    int fd = -1;
    explicit Client(int port) : fd(Testing::ConnectLoopback(port)) {}
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
    bool Send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the test program. One call has to take all the bytes: a partial send is not
        // continued and counts as failure.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // What arrives until `until` is seen, the peer closes, or the time is up.
    std::string Read(const std::string& until = "", int ms = 5000) {
        std::string got;
        char buf[65536];
        for (;;) {
            // ms limits each wait for more data, not the whole read, so a peer that keeps sending
            // can hold it for longer.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return got;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means the peer closed and a negative value an error; both hand back what has
            // come so far.
            if (n <= 0)
                return got;
            got.append(buf, size_t(n));
            // The search covers everything received, so a marker split over two reads is still
            // found. The result may run on past the marker.
            if (!until.empty() && got.find(until) != std::string::npos)
                return got;
        }
    }
};

TEST_F(ContentServerTest, OnlyRegularFilesAreServedAndAFifoNeverBlocks) {
    // Opening a FIFO for reading normally waits for a writer, and none comes here. /pipe is asked
    // for twice, and a regular file at the end, to show that the server got past it.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = root / "sock";
    // sun_path is a fixed array; strictly less leaves room for the zero that strcpy adds. The bind
    // below is what creates the socket file in the root.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // /dev/zero has no end, so a server that followed this link would go on sending.
    fs::create_symlink("/dev/zero", root / "zero");
    fs::create_directories(root / "folder");
    for (const char* target : {"/pipe", "/pipe", "/sock", "/folder", "/zero"}) {
        SCOPED_TRACE(target);
        auto r = Get(target);
        EXPECT_TRUE(r.status == 404 || r.status == 403) << r.status;
    }
    EXPECT_EQ(Get("/videos/clip.mp4").status, 200);
    ::close(sock);
}

TEST_F(ContentServerTest, OversizedHeadsAreRefusedAndTheServerGoesOn) {
    std::string many;
    for (int i = 0; i < 101; ++i)
        many += "X-" + std::to_string(i) + ": 1\r\n";
    std::string big;
    for (int i = 0; i < 10; ++i)
        big += "X-Big: " + std::string(8000, 'b') + "\r\n";
    // The two heads test different limits: 101 tiny lines the number of headers, ten lines of
    // about 8000 bytes each the total size. The long target has 9001 characters and gets a status
    // of its own, 414.
    EXPECT_EQ(Get("/videos/clip.mp4", many).status, 431);
    EXPECT_EQ(Get("/videos/clip.mp4", big).status, 431);
    EXPECT_EQ(Get("/" + std::string(9000, 'a')).status, 414);
    EXPECT_EQ(RawHttp(server.Port(), "BREW", "/videos/clip.mp4").status, 405);
    EXPECT_EQ(Get("/videos/clip.mp4").status, 200);
}

TEST_F(ContentServerTest, KeptAliveConnectionsAnswerPipelinedRequestsInTurn) {
    Client c(server.Port());
    // All three requests leave in one send. Connection: close on the last one makes the server end
    // the connection, so Read returns then and does not sit out its time-out.
    ASSERT_TRUE(c.Send("GET /api/videos.json HTTP/1.1\r\n\r\nHEAD /videos/clip.mp4 HTTP/1.1\r\n\r\n"
                       "GET /videos/clip.mp4 HTTP/1.1\r\nRange: bytes=0-9\r\nConnection: close\r\n\r\n"));
    std::string all = c.Read();
    size_t first = all.find("HTTP/1.1 200 OK");
    // The first two replies share a status line, so the search for the second starts just after
    // the first.
    size_t second = all.find("HTTP/1.1 200 OK", first + 1);
    size_t third = all.find("HTTP/1.1 206 Partial Content");
    ASSERT_NE(first, std::string::npos) << all;
    ASSERT_NE(second, std::string::npos) << all;
    ASSERT_NE(third, std::string::npos) << all;
    EXPECT_LT(second, third);
    EXPECT_NE(all.find("{\"items\":[]}"), std::string::npos);
    EXPECT_NE(all.find("Content-Length: 1000"), std::string::npos) << "HEAD tells the length";
    // The range reply comes last, so its 10 bytes must be the very end of the stream.
    EXPECT_EQ(all.substr(all.size() - 10), Testing::PatternBytes(0, 10));
}

TEST_F(ContentServerTest, AThousandPipelinedRequestsAreAnsweredInTurn) {
    Client c(server.Port());
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "GET /api/videos.json HTTP/1.1\r\n\r\n";
    many += "GET /api/videos.json HTTP/1.1\r\nConnection: close\r\n\r\n";
    // The client reads nothing until all 1001 requests, about 33,000 bytes, have been sent, so the
    // server cannot count on its replies being read meanwhile.
    ASSERT_TRUE(c.Send(many));
    std::string all = c.Read("", 10000);
    size_t answers = 0;
    for (size_t at = all.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = all.find("HTTP/1.1 200 OK", at + 1))
        ++answers;
    EXPECT_EQ(answers, 1001u);
}

TEST(ContentServerClientsTest, SlowAndIdleClientsNeitherStarveTheRestNorStayForEver) {
    TempDir root;
    TempDir::Write(root / "a.txt", "hello");
    ContentServerBudgets budgets;
    // 140 connections are opened below against the 64 allowed here, so the later requests are
    // answered only if the earlier clients cannot keep hold of every place.
    budgets.maxConnections = 64;
    budgets.idleSeconds = 30;
    // One second for a head, so the 408 is due well within the 3 seconds the test waits for it.
    budgets.headerSeconds = 1;
    ContentServer server{{.root = root.path(), .logRequests = false}, budgets};
    ASSERT_TRUE(server.Start()) << server.Error();
    // Idle ones beyond the connection budget, and slow ones that send a head line by line: more than a
    // server of worker threads would have workers.
    std::vector<std::unique_ptr<Client>> idle, slow;
    for (int i = 0; i < 100; ++i)
        idle.push_back(std::make_unique<Client>(server.Port()));
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<Client>(server.Port()));
        // No blank line follows, so this head stays unfinished and its deadline runs out.
        slow.back()->Send("GET /a.txt HTTP/1.1\r\nX-Slow: 1\r\n");
    }
    for (int round = 0; round < 3; ++round) {
        auto r = RawHttp(server.Port(), "GET", "/a.txt");
        EXPECT_EQ(r.status, 200) << "round " << round;
        EXPECT_EQ(r.body, "hello");
    }
    // A head that takes longer than its deadline is answered 408 and closed.
    std::string late = slow.front()->Read("", 3000);
    EXPECT_EQ(late.rfind("HTTP/1.1 408", 0), 0u) << late;
}

TEST(ContentServerClientsTest, StopsAtOnceWhateverItsClientsDo) {
    TempDir root;
    TempDir::Write(root / "a.txt", "hello");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    ContentServer server{{.root = root.path(), .logRequests = false}};
    ASSERT_TRUE(server.Start()) << server.Error();
    // Two connections in different states when Stop comes: one with half a head, one that has sent
    // nothing.
    Client slow(server.Port()), idle(server.Port());
    slow.Send("GET /a.txt HTTP/1.1\r\n");
    EXPECT_EQ(RawHttp(server.Port(), "GET", "/pipe").status, 404);
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(slow.Read("", 2000), "") << "closed without an answer";
}

TEST(ContentServerSetupTest, MissingRootIsAClearError) {
    ContentServer server{{.root = "/no/such/folder"}};
    // The missing folder is noticed by Start, not at the first request, and the text is compared
    // in full.
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(server.Error(), "Content folder not found: /no/such/folder");
}

} // namespace
