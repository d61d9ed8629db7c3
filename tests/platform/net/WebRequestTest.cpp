/*
 * Runs web requests against servers on the local machine and checks what the caller sees: body,
 * status, headers, error text, progress and files on disk. Bytes arrive on a transfer thread, but
 * a request becomes done only when the engine steps, so the tests pump frames until a condition
 * holds or a time runs out. Other tests cover coroutines waiting on a request, cancelling, and
 * downloads to a file, where a failure must leave the older file as it was. The settings are
 * shared by all requests, so the fixture saves and restores them around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/loop/Engine.h"
#include "platform/loop/Task.h"
#include "platform/net/WebRequest.h"
#include "support/NetTestLoop.h"
#include "support/RawServer.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Testing::PumpUntil;
using Testing::TestServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives each test its own engine and server, with short timeouts so that the failing cases end
// soon. The settings are global: a test may change them freely because TearDown puts the saved
// copy back.
class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = WebRequest::Settings();
        WebRequest::Settings().connectTimeout = 2000ms;
        // One second here is what the stall, slow and trickle tests are measured against.
        WebRequest::Settings().stallTimeout = 1s;
        server.Route("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "yes");
            res.set_content("hello world", "text/plain");
        });
        server.Start();
    }
    void TearDown() override { WebRequest::Settings() = saved_; }

    // Sends req and steps the engine until it is done.
    std::shared_ptr<WebRequest> Run(std::shared_ptr<WebRequest> req,
                                    std::chrono::milliseconds timeout = 5000ms) {
        auto op = req->Send();
        // A timeout is recorded as a failure with the address, and the unfinished request is still
        // returned, so the caller's own checks run as well. An ASSERT could not be used in a
        // function that returns a value.
        EXPECT_TRUE(PumpUntil(
            engine, [&] { return req->IsDone(); }, timeout))
            << req->Url();
        return req;
    }
    std::shared_ptr<WebRequest> Run(const std::string& url) { return Run(WebRequest::Get(url)); }

    Engine engine{{.fixedStep = true, .fps = 30}};
    TestServer server;
    WebRequestSettings saved_;
};

TEST_F(WebRequestTest, GetGivesBodyCodeAndHeaders) {
    auto req = Run(server.Url("/hello"));
    EXPECT_EQ(req->ResponseCode(), 200);
    EXPECT_EQ(req->Text(), "hello world");
    EXPECT_EQ(req->Error(), "");
    EXPECT_FALSE(req->IsNetworkFailure());
    EXPECT_FALSE(req->IsHttpFailure());
    EXPECT_EQ(req->GetResponseHeaders().at("X-Test"), "yes");
    // The lookup by name ignores case, while the map above is asked with the name as the server
    // sent it.
    EXPECT_EQ(req->GetResponseHeader("x-test"), "yes");
    EXPECT_EQ(req->DownloadProgress(), 1.0f);
    EXPECT_EQ(req->DownloadedBytes(), 11u);
    EXPECT_EQ(req->ContentLength(), 11);
}

TEST_F(WebRequestTest, NothingIsSetBeforeTheMainThreadTakesTheResult) {
    auto req = WebRequest::Get(server.Url("/hello"));
    auto op = req->Send();
    // The transfer ends on its own thread, but the result waits for the next frame.
    for (int i = 0; i < 2000 && req->DownloadedBytes() < 11; ++i)
        std::this_thread::sleep_for(1ms);
    // The loop above sleeps without stepping the engine, so the byte count is updated by the
    // transfer thread itself, ahead of the rest of the result.
    ASSERT_EQ(req->DownloadedBytes(), 11u);
    // Leaves the transfer thread time to finish completely, so that the checks below show a
    // finished transfer that no frame has picked up yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(req->IsDone());
    EXPECT_EQ(req->ResponseCode(), 0);
    EXPECT_TRUE(req->GetResponseHeaders().empty());
    // All 11 bytes are here, yet progress stays below 1 until the request is done, so a caller may
    // take 1 as the sign of completion.
    EXPECT_LT(req->DownloadProgress(), 1.0f);
    engine.Step();
    EXPECT_TRUE(req->IsDone());
    EXPECT_EQ(req->ResponseCode(), 200);
}

TEST_F(WebRequestTest, SendsRequestHeadersAndRefusesLineBreaksInThem) {
    auto req = WebRequest::Get(server.Url("/hello"));
    req->SetRequestHeader("X-Token", "abc");
    // Setting the same name again replaces the value; the server must see one header, not two.
    req->SetRequestHeader("X-Token", "def");
    // Sent as it stands, the line break would end this header and start a second one, X-Injected.
    // The whole header is dropped, and the request still goes out without it.
    req->SetRequestHeader("X-Evil", "1\r\nX-Injected: yes");
    Run(req);
    auto headers = server.LastRequestHeaders("/hello");
    EXPECT_EQ(headers.count("X-Token"), 1u);
    EXPECT_EQ(headers.find("X-Token")->second, "def");
    EXPECT_EQ(headers.count("X-Evil"), 0u);
    EXPECT_EQ(headers.count("X-Injected"), 0u);
}

TEST_F(WebRequestTest, HttpErrorsGiveTheStatusLineAsError) {
    struct Case {
        int status;
        const char* error;
    };
    for (Case c :
         {Case{404, "HTTP/1.1 404 Not Found"}, Case{400, "HTTP/1.1 400 Bad Request"},
          Case{500, "HTTP/1.1 500 Internal Server Error"}, Case{503, "HTTP/1.1 503 Service Unavailable"}}) {
        SCOPED_TRACE(c.status);
        std::string path = "/status" + std::to_string(c.status);
        // A complete answer with an error status is an HTTP failure, not a network failure: the
        // two flags exclude each other in these cases.
        server.Respond(path, c.status, "{\"message\":\"nope\"}", "application/json");
        auto req = Run(server.Url(path));
        EXPECT_EQ(req->ResponseCode(), c.status);
        EXPECT_EQ(req->Error(), c.error);
        EXPECT_TRUE(req->IsHttpFailure());
        EXPECT_FALSE(req->IsNetworkFailure());
        // The error page is still readable.
        EXPECT_EQ(req->Text(), "{\"message\":\"nope\"}");
    }
}

TEST_F(WebRequestTest, UnresolvableHostIsANetworkError) {
    // The .invalid top-level domain is reserved and never resolves, so this needs no particular
    // network setup.
    auto req = Run("http://nonexistent.invalid/");
    EXPECT_TRUE(req->IsNetworkFailure());
    EXPECT_NE(req->Error().find("Cannot resolve destination host"), std::string::npos) << req->Error();
    EXPECT_EQ(req->ResponseCode(), 0);
    EXPECT_TRUE(req->GetResponseHeaders().empty());
    EXPECT_EQ(req->Text(), "");
}

TEST_F(WebRequestTest, BrokenTransfersAreNetworkErrors) {
    server.Drop("/drop");
    // Sends 500 bytes of a promised 1000 and closes, which gives the "500 bytes remaining" in the
    // table. The stall below sends 100 of 1000 and then keeps the connection open without a word.
    server.CutOff("/cut", std::string(500, 'x'), 1000);
    server.Stall("/stall", std::string(100, 'x'), 1000);
    struct Case {
        const char* path;
        // The status is kept once the response head has arrived, even if the body fails later: 200
        // for the cut and stalled transfers, 0 when the server sent nothing.
        long code;
        uint64_t bytes;
        const char* errorPart;
    };
    for (Case c : {Case{"/drop", 0, 0, "Empty reply from server"},
                   Case{"/cut", 200, 500, "transfer closed with 500 bytes remaining"},
                   Case{"/stall", 200, 100, "Request timeout: no data received for 1 s"}}) {
        SCOPED_TRACE(c.path);
        auto req = Run(server.Url(c.path));
        EXPECT_TRUE(req->IsNetworkFailure());
        EXPECT_FALSE(req->IsHttpFailure());
        EXPECT_NE(req->Error().find(c.errorPart), std::string::npos) << req->Error();
        EXPECT_EQ(req->ResponseCode(), c.code);
        EXPECT_EQ(req->DownloadedBytes(), c.bytes);
        EXPECT_LT(req->DownloadProgress(), 1.0f);
    }
}

TEST_F(WebRequestTest, SlowButMovingTransferIsNotCutOff) {
    // 2 KB every 400 ms: longer than the stall time in all, and above the low-speed limit.
    constexpr size_t Piece = 2048, Pieces = 5;
    server.Route("/slow", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(Piece * Pieces, "text/plain",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Only the first piece comes at once, so the four pauses add
                                     // up to 1.6 s against a stall time of 1 s. The rate is about
                                     // 2048 / 0.4 = 5120 bytes/s, well above the 1024 of the
                                     // low-speed limit.
                                     if (offset > 0)
                                         std::this_thread::sleep_for(400ms);
                                     std::string piece(Piece, static_cast<char>('a' + offset / Piece));
                                     sink.write(piece.data(), piece.size());
                                     return true;
                                 });
    });
    auto req = Run(WebRequest::Get(server.Url("/slow")), 8000ms);
    EXPECT_EQ(req->Error(), "");
    EXPECT_EQ(req->Text().size(), Piece * Pieces);
}

TEST_F(WebRequestTest, TrickleIsAStallToo) {
    // One byte every 100 ms of a 1000-byte body, the connection always alive: never a gap of a whole
    // stall time, but far below the low-speed limit.
    Testing::RawServer trickle([](int fd, const Testing::RawServer& server) {
        if (!Testing::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"))
            return;
        // At 10 bytes a second the whole body would take 100 s, so the loop also watches Stopping
        // to let the server shut down early.
        for (int i = 0; i < 1000 && !server.Stopping(); ++i) {
            if (!Testing::RawServer::Send(fd, "x"))
                return;
            std::this_thread::sleep_for(100ms);
        }
    });
    auto started = std::chrono::steady_clock::now();
    auto req = Run(WebRequest::Get(trickle.Url("/video.mp4")), 6000ms);
    EXPECT_TRUE(req->IsNetworkFailure());
    EXPECT_EQ(req->Error(), "Request timeout: less than 1024 bytes/s received for 1 s");
    // The body would need far longer than this, so the bound shows that the request was given up
    // and not read to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(WebRequestTest, UnreadableOrWrongContentLengthNeverCompletes) {
    // The real length matters in two rows: 40000 promised less 31000 sent leaves 9000 missing, and
    // of the two lengths in the double header the second is right, yet the contradiction alone is
    // enough to fail.
    const std::string body(31000, 'b');
    struct Case {
        const char* headers;
        const char* errorPart;
    };
    for (Case c :
         {Case{"Content-Length: 12abc\r\n", "Malformed Content-Length header: \"12abc\""},
          Case{"Content-Length: -5\r\n", "Content-Length"},
          Case{"Content-Length: 99999999999999999999999\r\n", "Content-Length"}, // curl's own refusal
          Case{"Content-Length: 12\r\nContent-Length: 31000\r\n", "Malformed Content-Length header"},
          Case{"Content-Length: 40000\r\n", "transfer closed with 9000 bytes remaining"}}) {
        SCOPED_TRACE(c.headers);
        Testing::RawServer raw([&](int fd, const Testing::RawServer&) {
            Testing::RawServer::Send(fd, std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\n" + body);
        });
        // A new folder for each case, so each one starts with the older file in place. The file is
        // replaced only by a complete download, and none of these lengths allows one.
        TempDir folder;
        TempDir::Write(fs::path(folder.path()) / "clip.mp4", "older version");
        auto req = WebRequest::Get(raw.Url("/clip.mp4"));
        req->body = std::make_shared<FileBody>(fs::path(folder.path()) / "clip.mp4");
        Run(req);
        EXPECT_NE(req->Error().find(c.errorPart), std::string::npos) << req->Error();
        EXPECT_LT(req->DownloadProgress(), 1.0f);
        EXPECT_EQ(TempDir::Read(fs::path(folder.path()) / "clip.mp4"), "older version");
    }
}

TEST_F(WebRequestTest, BodyInMemoryIsCapped) {
    // 64 << 10 is 65536 bytes, and the body sent below is 1 << 20, sixteen times as much.
    WebRequest::Settings().maxBodyInMemory = 64 << 10;
    server.Route("/huge.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, ' '), "application/json");
    });
    auto req = Run(server.Url("/huge.json"));
    EXPECT_EQ(req->Error(), "Response body is larger than the limit of 65536 bytes");
    EXPECT_FALSE(req->IsNetworkFailure());
    // No cut-off part of the body is handed out, since a caller could take it for the whole text.
    EXPECT_EQ(req->Text(), "");
    // The failure belongs to that one request: the next, with 11 bytes, passes under the same
    // limit.
    auto small = Run(server.Url("/hello"));
    EXPECT_EQ(small->Text(), "hello world");
}

TEST_F(WebRequestTest, AddressWithANulIsRefusedNotCut) {
    // The length 11 keeps the NUL and the ten characters after it. Passed on as a C string, the
    // address would end at the NUL and fetch /hello instead, which the request count of 0 below
    // rules out.
    auto req = Run(server.Url("/hello") + std::string("\0/../secret", 11));
    EXPECT_EQ(req->Error(), "Malformed URL: the address holds a NUL character");
    EXPECT_EQ(server.TotalRequests(), 0);
}

TEST_F(WebRequestTest, ConnectionRefusedThenServerBackOnTheSamePort) {
    server.Stop();
    auto refused = Run(server.Url("/hello"));
    EXPECT_TRUE(refused->IsNetworkFailure());
    EXPECT_NE(refused->Error().find("Cannot connect to destination host"), std::string::npos)
        << refused->Error();

    // The server returns on its old port, and a request after the refused one must connect as
    // usual.
    server.Start();
    auto back = Run(server.Url("/hello"));
    EXPECT_EQ(back->Error(), "");
    EXPECT_EQ(back->Text(), "hello world");
}

TEST_F(WebRequestTest, OnlyHttpAndHttpsAreFollowed) {
    // The first request is plain HTTP and allowed, so the protocol has to be checked again for the
    // address a redirect leads to.
    server.Route("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
    });
    for (const std::string& url : std::vector<std::string>{
             "file:///etc/passwd", "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/",
             "gopher://127.0.0.1/", server.Url("/to-file")}) {
        SCOPED_TRACE(url);
        auto req = Run(url);
        EXPECT_TRUE(req->IsNetworkFailure());
        // rfind with position 0 looks only at the start of the text, so a result of 0 means that
        // the error begins with these words.
        EXPECT_EQ(req->Error().rfind("Unsupported protocol", 0), 0u) << req->Error();
        EXPECT_EQ(req->Text(), "");
    }
}

TEST_F(WebRequestTest, RedirectsAreFollowedUpToTheLimit) {
    server.Route("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    auto moved = Run(server.Url("/old"));
    EXPECT_EQ(moved->ResponseCode(), 200);
    EXPECT_EQ(moved->Text(), "hello world");

    server.Route("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    auto loop = Run(server.Url("/loop"));
    EXPECT_TRUE(loop->IsNetworkFailure());
    EXPECT_EQ(loop->Error().rfind("Redirect limit exceeded", 0), 0u) << loop->Error();
    EXPECT_EQ(server.RequestCount("/loop"), 6); // the first request and five redirects
}

TEST_F(WebRequestTest, EmptyBodyCompletesWithFullProgress) {
    server.Respond("/empty", 200, "");
    auto req = Run(server.Url("/empty"));
    EXPECT_EQ(req->Error(), "");
    EXPECT_EQ(req->Text(), "");
    // With a length of 0 there is no ratio of bytes to compute, so full progress has to come from
    // the request being done.
    EXPECT_EQ(req->DownloadProgress(), 1.0f);
}

TEST_F(WebRequestTest, ManyConcurrentTransfers) {
    for (int i = 0; i < 8; ++i)
        server.Respond("/item" + std::to_string(i), 200,
                       std::string(1000 + i * 777, static_cast<char>('a' + i)));
    std::vector<std::shared_ptr<WebRequest>> requests;
    // Each of the 8 paths is asked for 8 times. Bodies differ in both letter and length, from 1000
    // to 6439 bytes, so a body delivered to the wrong request shows up in the comparison below.
    for (int i = 0; i < 64; ++i) {
        requests.push_back(WebRequest::Get(server.Url("/item" + std::to_string(i % 8))));
        requests.back()->Send();
    }
    ASSERT_TRUE(PumpUntil(
        engine,
        [&] {
            for (auto& r : requests)
                if (!r->IsDone())
                    return false;
            return true;
        },
        15000ms));
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i]->Error(), "");
        EXPECT_EQ(requests[i]->Text(), std::string(1000 + (i % 8) * 777, static_cast<char>('a' + i % 8)));
    }
}

TEST_F(WebRequestTest, AwaitingResumesOnTheMainThreadWithTheResult) {
    std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id resumedOn;
    std::string body;
    // The captures live in the lambda object and not in the coroutine's frame, so routine must
    // outlive the task. It is a named local declared before task for that reason, here and in the
    // tests below.
    auto routine = [&]() -> Task<> {
        auto req = WebRequest::Get(server.Url("/hello"));
        auto done = co_await req->Send();
        resumedOn = std::this_thread::get_id();
        body = done->Text();
        // Awaiting a finished request does not wait.
        co_await req->Send();
    };
    Task<> task = routine();
    ASSERT_TRUE(PumpUntil(engine, [&] { return task.IsDone(); }));
    task.Result();
    EXPECT_EQ(resumedOn, mainThread);
    EXPECT_EQ(body, "hello world");
}

TEST_F(WebRequestTest, DestroyedWaitingCoroutineIsNeverResumed) {
    server.Stall("/stall", "x", 10);
    bool resumed = false;
    std::weak_ptr<WebRequest> seen;
    auto routine = [&]() -> Task<> {
        auto req = WebRequest::Get(server.Url("/stall"));
        seen = req;
        co_await req->Send();
        resumed = true;
    };
    Task<> task = routine();
    // Stopping makes sense only once the coroutine is really waiting, so this holds until the
    // server has the request and is stalling it.
    ASSERT_TRUE(PumpUntil(engine, [&] { return server.Stalled() == 1; }));
    task.Stop();
    // The routine held the last reference: the request is gone and its transfer cancelled.
    EXPECT_TRUE(seen.expired());
    server.ReleaseStalls();
    // Frames run both before and after a real pause, so a late result from the transfer thread
    // would also get its chance to resume the coroutine.
    engine.RunFrames(60);
    std::this_thread::sleep_for(100ms);
    engine.RunFrames(5);
    EXPECT_FALSE(resumed);
}

TEST_F(WebRequestTest, StoppedWaiterIsForgottenWhenTheRequestFinishes) {
    server.Stall("/stall", "x", 10);
    auto req = WebRequest::Get(server.Url("/stall"));
    bool resumed = false;
    auto routine = [&]() -> Task<> {
        co_await req->Send();
        resumed = true;
    };
    Task<> task = routine();
    ASSERT_TRUE(PumpUntil(engine, [&] { return server.Stalled() == 1; }));
    task.Stop();
    // The request lives on and finishes; the destroyed routine must not be resumed by it.
    server.ReleaseStalls();
    ASSERT_TRUE(PumpUntil(engine, [&] { return req->IsDone(); }));
    // The stall promised 10 bytes and sent 1, so the request ends as a failed transfer, not as a
    // short success.
    EXPECT_TRUE(req->IsNetworkFailure());
    EXPECT_FALSE(resumed);
}

TEST_F(WebRequestTest, UntrustedCertificateIsRefused) {
    TempDir keys;
    std::string cert = keys / "cert.pem", key = keys / "key.pem";
    // Makes a self-signed certificate, which no known authority vouches for. -nodes leaves the key
    // without a passphrase, so the server can load it unattended.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" +
                          key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl command not available";
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    tls.Get("/",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    int port = tls.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { tls.listen_after_bind(); });
    // The server accepts on its own thread, so the request must wait until it is running.
    while (!tls.is_running())
        std::this_thread::sleep_for(1ms);

    auto req = Run("https://127.0.0.1:" + std::to_string(port) + "/");
    // listen_after_bind returns only after stop, so stopping has to come before the join.
    tls.stop();
    thread.join();
    EXPECT_TRUE(req->IsNetworkFailure());
    EXPECT_EQ(req->Error().rfind("Unable to complete SSL connection", 0), 0u) << req->Error();
    EXPECT_EQ(req->Text(), "");
}

TEST_F(WebRequestTest, OneFinishedRequestResumesEveryWaiter) {
    auto req = WebRequest::Get(server.Url("/hello"));
    int resumed = 0;
    // Both coroutines call Send on the same request. The second call joins the transfer already
    // under way, which the count of one request at the server confirms.
    auto waiter = [&]() -> Task<> {
        co_await req->Send();
        ++resumed;
    };
    Task<> a = waiter(), b = waiter();
    ASSERT_TRUE(PumpUntil(engine, [&] { return a.IsDone() && b.IsDone(); }));
    EXPECT_EQ(resumed, 2);
    EXPECT_EQ(server.RequestCount("/hello"), 1);
}

TEST_F(WebRequestTest, DroppingTheLastReferenceCancelsTheTransfer) {
    // Atomic because the server's thread sets it while the test thread reads it.
    std::atomic<bool> clientGone{false};
    server.Route("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            std::string block(16 * 1024, 'z');
            // The body has no end, so a failed write is the only way out: it shows that the client
            // has closed the connection.
            if (!sink.write(block.data(), block.size())) {
                clientGone = true;
                return false;
            }
            std::this_thread::sleep_for(5ms);
            return true;
        });
    });
    {
        auto req = WebRequest::Get(server.Url("/endless"));
        req->Send();
        // Waits for the first bytes, so that the reference is dropped in the middle of a running
        // transfer.
        ASSERT_TRUE(PumpUntil(engine, [&] { return req->DownloadedBytes() > 0; }));
    }
    auto until = std::chrono::steady_clock::now() + 5s;
    // No frames are stepped here, so the cancelling must reach the connection without help from
    // the engine.
    while (!clientGone && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(clientGone);
}

TEST_F(WebRequestTest, ExitWithTransfersInFlightIsClean) {
    // The fixture already has threads running, which a plain fork would not carry over. This style
    // starts the test program anew for the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit destroys static objects but not locals, so kept is released during exit while
    // other and the fixture's members are never destroyed. The child exits with 3 if both
    // transfers were not in flight, so leaving too early cannot pass as success.
    EXPECT_EXIT(
        {
            server.Stall("/stall", "x", 10);
            static std::shared_ptr<WebRequest> kept; // outlives the transfer thread at exit
            kept = WebRequest::Get(server.Url("/stall"));
            auto other = WebRequest::Get(server.Url("/stall"));
            kept->Send();
            other->Send();
            PumpUntil(engine, [&] { return server.Stalled() == 2; });
            std::exit(server.Stalled() == 2 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WebRequestTest, AbortEndsTheTransferAsANetworkError) {
    server.Stall("/stall", "x", 10);
    auto req = WebRequest::Get(server.Url("/stall"));
    auto op = req->Send();
    ASSERT_TRUE(PumpUntil(engine, [&] { return server.Stalled() == 1; }));
    req->Abort();
    // Abort alone does not finish the request in the caller's eyes; frames must run to deliver the
    // result. The exact text below tells it apart from a stall timeout, which would also be a
    // network failure.
    ASSERT_TRUE(PumpUntil(engine, [&] { return req->IsDone(); }));
    EXPECT_TRUE(req->IsNetworkFailure());
    EXPECT_EQ(req->Error(), "Request aborted");
}

// Adds a served folder with an 8 MB file and a separate folder to download into, so a listing of
// the target shows exactly what the downloads left behind.
class FileDownloadTest : public WebRequestTest {
protected:
    void SetUp() override {
        WebRequestTest::SetUp();
        std::filesystem::create_directories(content.path());
        Testing::WritePatternFile(fs::path(content.path()) / "big.bin", 8 << 20);
        server.ServeFolder(content.path());
    }
    std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename());
        // A directory is listed in no fixed order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir content;
    TempDir target;
};

TEST_F(FileDownloadTest, StreamsToDiskAndReachesFullProgressOnlyAtTheEnd) {
    TempDir::Write(fs::path(target.path()) / "big.bin", "older version");
    auto req = WebRequest::Get(server.Url("/big.bin"));
    req->body = std::make_shared<FileBody>(fs::path(target.path()) / "big.bin");
    auto op = req->Send();
    float last = 0;
    ASSERT_TRUE(PumpUntil(
        engine,
        [&] {
            // Checked between frames while the download runs: progress may not fall, and may not
            // reach 1 before the request is done.
            float p = req->DownloadProgress();
            EXPECT_GE(p, last);
            last = p;
            if (!req->IsDone()) {
                EXPECT_LT(p, 1.0f);
                // The target is the old file or the whole new one, never a part.
                auto size = fs::file_size(fs::path(target.path()) / "big.bin");
                // 13 is the length of "older version", and 8 << 20 that of the served file. Any
                // other size would mean that the target is being written in place.
                EXPECT_TRUE(size == 13 || size == (8u << 20)) << size;
            }
            return req->IsDone();
        },
        10000ms));
    EXPECT_EQ(req->Error(), "");
    EXPECT_EQ(req->DownloadProgress(), 1.0f);
    EXPECT_EQ(req->DownloadedBytes(), 8u << 20);
    EXPECT_EQ(req->Text(), "");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 8 MB bodies if they differed.
    EXPECT_TRUE(TempDir::Read(fs::path(target.path()) / "big.bin") ==
                TempDir::Read(fs::path(content.path()) / "big.bin"))
        << "downloaded file differs";
    // The exact list also catches a temporary file left beside the target.
    EXPECT_EQ(Names(target.path()), std::vector<std::string>{"big.bin"});
}

TEST_F(FileDownloadTest, FailedDownloadLeavesNoPartialFile) {
    server.CutOff("/cut.bin", std::string(500, 'x'), 1000);
    TempDir::Write(fs::path(target.path()) / "kept.bin", "older version");
    struct Case {
        const char* path;
        const char* file;
    };
    // An error page must not be stored as the file, a cut transfer must not create one, and an
    // existing file must survive it. All three cases share one folder, so the listing afterwards
    // covers them together.
    for (Case c :
         {Case{"/missing.bin", "missing.bin"}, Case{"/cut.bin", "cut.bin"}, Case{"/cut.bin", "kept.bin"}}) {
        SCOPED_TRACE(std::string(c.path) + " -> " + c.file);
        auto req = WebRequest::Get(server.Url(c.path));
        req->body = std::make_shared<FileBody>(fs::path(target.path()) / c.file);
        Run(req);
        EXPECT_NE(req->Error(), "");
    }
    EXPECT_EQ(Names(target.path()), std::vector<std::string>{"kept.bin"});
    EXPECT_EQ(TempDir::Read(fs::path(target.path()) / "kept.bin"), "older version");
}

TEST_F(FileDownloadTest, ABodyPastItsLimitFailsAndLeavesTheOlderFile) {
    TempDir::Write(fs::path(target.path()) / "big.bin", "older version");
    auto req = WebRequest::Get(server.Url("/big.bin"));
    auto body = std::make_shared<FileBody>(fs::path(target.path()) / "big.bin");
    // 1048576 bytes, an eighth of the file being fetched.
    body->SetLimit(1 << 20);
    req->body = body;
    Run(req);
    EXPECT_EQ(req->Error(), "Response body is larger than the limit of 1048576 bytes");
    EXPECT_FALSE(req->IsNetworkFailure());
    // The transfer stops soon after passing the limit and does not read all 8 MB first; up to 1 MB
    // beyond it is accepted here.
    EXPECT_LE(req->DownloadedBytes(), 2u << 20);
    EXPECT_EQ(Names(target.path()), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(TempDir::Read(fs::path(target.path()) / "big.bin"), "older version");
}

TEST_F(FileDownloadTest, MissingFolderFailsWithoutBlamingTheNetwork) {
    auto req = WebRequest::Get(server.Url("/big.bin"));
    req->body = std::make_shared<FileBody>(fs::path(target.path()) / "no-such-folder" / "big.bin");
    Run(req);
    // The fault is on the local disk, so it is not reported as a network failure, and the missing
    // folder is not created along the way.
    EXPECT_FALSE(req->IsNetworkFailure());
    EXPECT_EQ(req->Error().rfind("Cannot create file", 0), 0u) << req->Error();
    EXPECT_FALSE(std::filesystem::exists(fs::path(target.path()) / "no-such-folder"));
}

} // namespace

namespace {
TEST_F(WebRequestTest, AStallIsCountedInTheTimeSourceOfTheSettings) {
    ManualTimeSource time;
    // From here on the stall is counted in seconds that the test hands out, so 30 s pass without
    // waiting for them.
    WebRequest::Settings().time = &time;
    WebRequest::Settings().stallTimeout = 30s;
    server.Stall("/stall", "x", 10000);
    auto req = WebRequest::Get(server.Url("/stall"));
    auto op = req->Send();
    // The single byte must have arrived before the clock moves, so that the advance counts wholly
    // as silence after the last data.
    ASSERT_TRUE(PumpUntil(engine, [&] { return server.Stalled() == 1 && req->DownloadedBytes() == 1; }));
    time.Advance(29);
    // The result is ignored because running out of time is the expected outcome: 300 ms of real
    // time in which a stall reported too early would show.
    PumpUntil(
        engine, [&] { return req->IsDone(); }, 300ms);
    EXPECT_FALSE(req->IsDone()) << "29 of 30 seconds";
    // 29 + 2 = 31 seconds, past the limit of 30.
    time.Advance(2);
    ASSERT_TRUE(PumpUntil(engine, [&] { return req->IsDone(); }));
    EXPECT_NE(req->Error().find("no data received for 30 s"), std::string::npos) << req->Error();
    server.ReleaseStalls();
}
} // namespace
