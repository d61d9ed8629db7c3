/*
 * Runs an httplib server on a thread of its own and sends GET requests through Handle, which tries
 * a fault for the path, then a route, then the served folder, then answers 404. A pre-routing
 * handler counts requests and keeps their headers before that choice. Test thread and server
 * workers share the tables, the root and the stall state under mutex_, so tests can change them
 * while the server runs. Stalled responses hold a worker until ReleaseStalls or Stop wakes them.
 * Separate helpers copy the test content and make pattern data.
 */
#include "support/TestServer.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/ContentServer.h"

namespace Tovrel::Senvale::Testing {
namespace fs = std::filesystem;
namespace {

// cpp-httplib gives a handler no access to its socket; find it by its two ends to drop it unanswered.
void ShutdownConnection(int serverPort, const std::string& peerAddress, int peerPort) {
    for (auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET)
            continue;
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        auto* p = reinterpret_cast<sockaddr_in*>(&peer);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &p->sin_addr, text, sizeof text);
        // The client may live in this process too, but its socket has the ports swapped: with
        // server 40000 and client 50000, the one wanted is local 40000, peer 50000. shutdown
        // leaves the descriptor open, as httplib still owns and closes it.
        if (ntohs(l->sin_port) == serverPort && ntohs(p->sin_port) == peerPort && peerAddress == text) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

} // namespace

TestServer::TestServer() = default;

TestServer::TestServer(fs::path root) {
    ServeFolder(std::move(root));
}

TestServer::~TestServer() {
    Stop();
}

void TestServer::ServeFolder(fs::path root) {
    std::lock_guard lock(mutex_);
    // canonical throws when the folder does not exist, so create it first.
    root_ = fs::canonical(root);
}

void TestServer::Start(int port) {
    if (IsRunning())
        return;
    {
        std::lock_guard lock(mutex_);
        // Without this, stalls after a restart would end at once.
        stopping_ = false;
    }
    server_ = std::make_unique<httplib::Server>();
    Platform::ContentServer::UseExclusivePort(*server_);
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(2);
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        // Faulty and dropped requests count too, since this runs before Handle.
        ++counts_[req.path];
        lastHeaders_[req.path] = req.headers;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    // Taking the previous port again keeps URLs handed out before a restart valid.
    if (port == 0)
        port = port_;
    int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                          : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        server_.reset();
        throw std::runtime_error("test server cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port_ = bound;
    Platform::ContentServer::WidenBacklog(*server_);
    // The thread keeps a plain pointer, which holds because Stop joins before it resets server_.
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // Start returns with the server running, so a Stop right after it finds a loop to end.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stalled workers have to be woken first, as the join below waits for the server loop, which waits
// for its workers. Can be called again or without a Start.
void TestServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stallChanged_.notify_all();
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
    server_.reset();
}

std::string TestServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestServer::Route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

void TestServer::Respond(const std::string& path, int status, std::string body, std::string contentType) {
    Route(path, [status, body = std::move(body),
                 contentType = std::move(contentType)](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType);
    });
}

void TestServer::CutOff(const std::string& path, std::string sentBody, size_t declaredLength) {
    std::lock_guard lock(mutex_);
    // declaredLength has to exceed the sent body, or the response simply completes: 10 bytes sent
    // of 100 announced is cut off, 10 of 10 is not.
    faults_[path] = {FaultKind::CutOff, std::move(sentBody), declaredLength};
}

void TestServer::Stall(const std::string& path, std::string sentBody, size_t declaredLength) {
    std::lock_guard lock(mutex_);
    faults_[path] = {FaultKind::Stall, std::move(sentBody), declaredLength};
}

void TestServer::Drop(const std::string& path) {
    std::lock_guard lock(mutex_);
    faults_[path] = {FaultKind::Drop, {}, 0};
}

void TestServer::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void TestServer::ReleaseStalls() {
    {
        std::lock_guard lock(mutex_);
        // Frees the requests waiting now; one that stalls later remembers the new number and waits
        // for the next release.
        ++stallGeneration_;
    }
    stallChanged_.notify_all();
}

int TestServer::RequestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

int TestServer::TotalRequests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (auto& [path, n] : counts_)
        total += n;
    return total;
}

httplib::Headers TestServer::LastRequestHeaders(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = lastHeaders_.find(path);
    return it == lastHeaders_.end() ? httplib::Headers{} : it->second;
}

void TestServer::ResetCounts() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    lastHeaders_.clear();
}

void TestServer::Handle(const httplib::Request& req, httplib::Response& res) {
    Handler route;
    std::optional<Fault> fault;
    fs::path root;
    {
        // Copies are taken under the lock and used after it, so a route may call Respond or
        // RequestCount on this server without deadlock.
        std::lock_guard lock(mutex_);
        if (auto it = faults_.find(req.path); it != faults_.end())
            fault = it->second;
        if (auto it = routes_.find(req.path); it != routes_.end())
            route = it->second;
        root = root_;
    }
    if (fault) {
        // A Range header would otherwise make httplib start the provider at another offset and
        // answer with part of the body.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (fault->kind == FaultKind::Drop) {
            ShutdownConnection(port_, req.remote_addr, req.remote_port);
            res.status = 500;
            return;
        }
        // The provider runs after Handle has returned, so it shares ownership of the body.
        auto body = std::make_shared<std::string>(fault->body);
        bool stall = fault->kind == FaultKind::Stall;
        res.set_content_provider(
            fault->declaredLength, "application/octet-stream",
            [this, body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                // The first call sends the body, and the next, with offset at its end, stalls or
                // gives up.
                if (offset < body->size()) {
                    sink.write(body->data() + offset, body->size() - offset);
                    return true;
                }
                if (stall) {
                    std::unique_lock lock(mutex_);
                    uint64_t generation = stallGeneration_;
                    ++stalled_;
                    stallChanged_.wait(lock, [&] { return stopping_ || stallGeneration_ != generation; });
                    --stalled_;
                }
                return false; // closes the connection short of the announced length
            });
        return;
    }
    if (route)
        return route(req, res);
    if (!root.empty())
        return Platform::ContentServer::ServeFile(root, req, res);
    res.status = 404;
    res.set_content("Not Found", "text/plain");
}

void CopyTestContent(const fs::path& folder, const std::string& baseUrl) {
    fs::path source = fs::path(SENVALE_SOURCE_DIR) / "tests" / "content";
    for (auto& entry : fs::recursive_directory_iterator(source)) {
        fs::path relative = fs::relative(entry.path(), source);
        fs::path target = folder / relative;
        if (entry.is_directory()) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        if (entry.path().extension() == ".json") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The marker is 8 characters long. The search restarts at the front, so baseUrl must
            // not contain it.
            for (size_t p; (p = text.find("{{BASE}}")) != std::string::npos;)
                text.replace(p, 8, baseUrl);
            std::ofstream(target, std::ios::binary) << text;
        } else {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
    }
}

std::string PatternBytes(uint64_t offset, size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        uint64_t p = offset + i;
        // The shifted terms tell blocks apart: position 0 gives 0, 256 gives 7 and 65536 gives 1.
        // The pattern repeats after 2^24 bytes, 16 MiB.
        out[i] = static_cast<char>((p * 131 + (p >> 8) * 7 + (p >> 16)) & 0xff);
    }
    return out;
}

void WritePatternFile(const fs::path& file, uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    constexpr size_t kBlock = 1 << 20;
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - done));
        // Passing done as the offset makes the file equal to one PatternBytes(0, size), without
        // holding it whole in memory.
        std::string block = PatternBytes(done, n);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

} // namespace Tovrel::Senvale::Testing
