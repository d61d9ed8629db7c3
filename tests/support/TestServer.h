#pragma once
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace Tovrel::Senvale::Testing {

// A real HTTP server on 127.0.0.1 (ephemeral port) for tests: serves a folder and registered routes, and
// misbehaves on chosen paths. Every connection serves one request, so stopping never waits for idle ones.
class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestServer();
    explicit TestServer(std::filesystem::path root);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // port 0: the port of the previous run, or a free one the first time. Throws when it cannot listen.
    void Start(int port = 0);
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

    int Port() const { return port_; }
    std::string BaseUrl() const; // "http://127.0.0.1:PORT"
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    void ServeFolder(std::filesystem::path root);
    // Paths are matched exactly, without the query.
    void Route(const std::string& path, Handler handler);
    void Respond(const std::string& path, int status, std::string body,
                 std::string contentType = "text/plain");
    // Announces declaredLength bytes, sends sentBody, then closes the connection.
    void CutOff(const std::string& path, std::string sentBody, size_t declaredLength);
    // Announces declaredLength bytes, sends sentBody, then sends nothing until ReleaseStalls() or Stop().
    void Stall(const std::string& path, std::string sentBody, size_t declaredLength);
    // Closes the connection without any answer.
    void Drop(const std::string& path);
    void ClearFaults();
    void ReleaseStalls();
    // Stalled requests now waiting.
    int Stalled() const { return stalled_; }

    int RequestCount(const std::string& path) const;
    int TotalRequests() const;
    httplib::Headers LastRequestHeaders(const std::string& path) const;
    void ResetCounts();

private:
    enum class FaultKind { CutOff, Stall, Drop };
    struct Fault {
        FaultKind kind;
        std::string body;
        size_t declaredLength = 0;
    };

    void Handle(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::condition_variable stallChanged_;
    std::filesystem::path root_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, int> counts_;
    std::map<std::string, httplib::Headers> lastHeaders_;
    uint64_t stallGeneration_ = 0;
    bool stopping_ = false;
    std::atomic<int> stalled_{0};

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// Copies tests/content into folder, putting baseUrl (no trailing "/") where the files say {{BASE}}.
void CopyTestContent(const std::filesystem::path& folder, const std::string& baseUrl);

// Writes size bytes of a repeating, position-dependent pattern (so misplaced bytes show).
void WritePatternFile(const std::filesystem::path& file, uint64_t size);
std::string PatternBytes(uint64_t offset, size_t size);

} // namespace Tovrel::Senvale::Testing
