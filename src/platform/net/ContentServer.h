#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/HttpRequestReader.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace Tovrel::Senvale::Platform {

struct ContentServerOptions {
    std::filesystem::path root;
    std::string host = "127.0.0.1";
    int port = 0; // 0 picks a free port
    bool logRequests = true;
};

// What one client may hold of the server; tests shorten them.
struct ContentServerBudgets {
    HttpHeadLimits limits;
    size_t maxConnections = Budgets::kServerConnections;
    double idleSeconds = Budgets::kServerIdleSeconds;
    double headerSeconds = Budgets::kServerHeaderSeconds;
    double writeStallSeconds = Budgets::kServerWriteStallSeconds;
};

// Serves the files of a content folder over HTTP: GET and HEAD, byte ranges, Last-Modified and ETag
// validators. Files are streamed from disk, never read whole. Nothing outside the root is reachable, and
// only regular files are served. One thread serves every connection without blocking, so slow and idle
// clients cost a socket each and never a worker; request heads, connections and the time a client may take
// are bounded (the options' limits, see Budgets.h).
class ContentServer {
public:
    explicit ContentServer(ContentServerOptions options, ContentServerBudgets budgets = {});
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Takes the address; false with error() set when the root is no folder or the address is taken.
    bool Bind();
    // Binds when needed and serves on a background thread.
    bool Start();
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    const std::filesystem::path& Root() const { return root_; }
    const std::string& Error() const { return error_; }

    // The file serving on its own, for other servers built on cpp-httplib. root must be canonical.
    static void ServeFile(const std::filesystem::path& root, const httplib::Request& req,
                          httplib::Response& res);
    static std::string ContentTypeFor(const std::filesystem::path& file);
    // cpp-httplib listens with a backlog of 5, so a burst of connections waits for SYN retries; widen it on a
    // bound server.
    static void WidenBacklog(httplib::Server& server);
    // cpp-httplib's default sets SO_REUSEPORT, which lets a second server share a port that is taken; keep
    // only SO_REUSEADDR, so a taken port is an error and a stopped server's port can be taken again at once.
    static void UseExclusivePort(httplib::Server& server);

private:
    ContentServerOptions options_;
    ContentServerBudgets budgets_;
    std::filesystem::path root_;
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    int port_ = 0;
    bool bound_ = false;
    std::string error_;
};

} // namespace Tovrel::Senvale::Platform
