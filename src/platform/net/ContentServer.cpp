#include "platform/net/ContentServer.h"
#include "platform/base/Trim.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "platform/base/Log.h"
#include "platform/net/HttpFields.h"

namespace Tovrel::Senvale::Platform {
namespace {

namespace fs = std::filesystem;
using HttpFields::HttpDate;
using HttpFields::ParseHttpDate;
using HttpFields::ParseRange;
using HttpFields::RangeKind;

// Body bytes sent for the request this server thread is answering; read by the request log.
thread_local uint64_t t_bytesSent = 0;

constexpr size_t kChunk = 256 * 1024;

std::string StripWeak(std::string tag) {
    if (tag.rfind("W/", 0) == 0)
        tag.erase(0, 2);
    return tag;
}

bool NoneMatch(const std::string& header, const std::string& etag) {
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t comma = header.find(',', pos);
        std::string tag = Trim(
            header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), kHttpBlanks);
        if (tag == "*" || StripWeak(tag) == StripWeak(etag))
            return true;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return false;
}

void Refuse(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain");
}

bool Within(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q)
            return false;
    }
    return true;
}

struct OpenFile {
    int fd = -1;
    std::vector<char> buffer;
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string ContentServer::ContentTypeFor(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".json")
        return "application/json";
    if (ext == ".mp4" || ext == ".m4v")
        return "video/mp4";
    if (ext == ".png")
        return "image/png";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".zip")
        return "application/zip";
    if (ext == ".txt")
        return "text/plain; charset=utf-8";
    if (ext == ".html" || ext == ".htm")
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

void ContentServer::ServeFile(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
    // cpp-httplib would apply the Range header again on top of our answer, and without checking it against
    // the file's size; ranges are handled here alone.
    const_cast<httplib::Request&>(req).ranges.clear();
    t_bytesSent = 0;

    const std::string& path = req.path;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return Refuse(res, 400, "Bad Request");
    fs::path relative;
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string segment = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (segment == "..")
            return Refuse(res, 403, "Forbidden");
        if (!segment.empty() && segment != ".")
            relative /= segment;
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }

    std::error_code ec;
    fs::path target = root / relative;
    fs::path real = fs::canonical(target, ec);
    if (ec)
        return Refuse(res, 404, "Not Found");
    // A symbolic link inside the root must not lead out of it.
    if (!Within(root, real))
        return Refuse(res, 403, "Forbidden");
    if (fs::is_directory(real, ec)) {
        real /= "index.html";
        if (!fs::is_regular_file(real, ec))
            return Refuse(res, 404, "Not Found");
    }

    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0)
        return Refuse(res, 404, "Not Found");
    if (!S_ISREG(st.st_mode))
        return Refuse(res, 404, "Not Found");

    uint64_t size = static_cast<uint64_t>(st.st_size);
    char etagBuf[64];
    std::snprintf(etagBuf, sizeof etagBuf, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    std::string etag = etagBuf;
    std::string lastModified = HttpDate(st.st_mtim.tv_sec);
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);
    res.set_header("Accept-Ranges", "bytes");

    bool notModified = false;
    if (req.has_header("If-None-Match")) {
        notModified = NoneMatch(req.get_header_value("If-None-Match"), etag);
    } else if (req.has_header("If-Modified-Since")) {
        time_t since = 0;
        notModified =
            ParseHttpDate(req.get_header_value("If-Modified-Since"), since) && st.st_mtim.tv_sec <= since;
    }
    if (notModified) {
        res.status = 304;
        return;
    }

    uint64_t first = 0, last = size ? size - 1 : 0;
    RangeKind range = RangeKind::None;
    if (req.has_header("Range")) {
        bool rangeValid = true;
        if (req.has_header("If-Range")) {
            std::string ifRange = Trim(req.get_header_value("If-Range"), kHttpBlanks);
            rangeValid = ifRange == etag || ifRange == lastModified;
        }
        if (rangeValid)
            range = ParseRange(req.get_header_value("Range"), size, first, last);
    }
    if (range == RangeKind::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("Range Not Satisfiable", "text/plain");
        return;
    }
    uint64_t length = size;
    if (range == RangeKind::Single) {
        res.status = 206;
        length = last - first + 1;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
    } else {
        res.status = 200;
    }

    uint64_t base = first;
    res.set_content_provider(static_cast<size_t>(length), ContentTypeFor(real),
                             [file, base](size_t offset, size_t want, httplib::DataSink& sink) {
                                 if (file->buffer.empty())
                                     file->buffer.resize(kChunk);
                                 size_t n = std::min(want, kChunk);
                                 ssize_t got;
                                 do {
                                     got = ::pread(file->fd, file->buffer.data(), n,
                                                   static_cast<off_t>(base + offset));
                                 } while (got < 0 && errno == EINTR);
                                 // The file shrank or failed under us: end the connection rather than send
                                 // garbage.
                                 if (got <= 0)
                                     return false;
                                 if (!sink.write(file->buffer.data(), static_cast<size_t>(got)))
                                     return false;
                                 t_bytesSent += static_cast<uint64_t>(got);
                                 return true;
                             });
}

namespace {
struct BacklogAccess : httplib::Server {
    static int Socket(httplib::Server& server) { return static_cast<BacklogAccess&>(server).svr_sock_; }
};
} // namespace

void ContentServer::WidenBacklog(httplib::Server& server) {
    int sock = BacklogAccess::Socket(server);
    if (sock >= 0)
        ::listen(sock, SOMAXCONN);
}

void ContentServer::UseExclusivePort(httplib::Server& server) {
    server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

ContentServer::ContentServer(ContentServerOptions options) : options_(std::move(options)) {}

ContentServer::~ContentServer() {
    Stop();
}

bool ContentServer::Bind() {
    if (bound_)
        return true;
    std::error_code ec;
    root_ = fs::canonical(options_.root, ec);
    if (ec || !fs::is_directory(root_)) {
        error_ = "Content folder not found: " + options_.root.string();
        return false;
    }
    server_ = std::make_unique<httplib::Server>();
    UseExclusivePort(*server_);
    // Idle connections are let go soon so that stopping does not wait long for them.
    server_->set_keep_alive_timeout(2);
    server_->set_read_timeout(10);
    server_->set_write_timeout(30);
    fs::path root = root_;
    server_->Get(".*",
                 [root](const httplib::Request& req, httplib::Response& res) { ServeFile(root, req, res); });
    auto refuse = [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "GET, HEAD");
        Refuse(res, 405, "Method Not Allowed");
    };
    server_->Post(".*", refuse);
    server_->Put(".*", refuse);
    server_->Delete(".*", refuse);
    server_->Patch(".*", refuse);
    server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        t_bytesSent = 0;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (options_.logRequests) {
        server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            uint64_t bytes = t_bytesSent;
            if (bytes == 0 && req.method != "HEAD")
                bytes = res.body.size();
            t_bytesSent = 0;
            Log::Info(req.method + " " + req.path + " " + std::to_string(res.status) + " " +
                      std::to_string(bytes));
        });
    }
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
    } else {
        port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
    }
    if (port_ <= 0) {
        error_ = "Cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
                 std::strerror(errno);
        server_.reset();
        port_ = 0;
        return false;
    }
    WidenBacklog(*server_);
    bound_ = true;
    return true;
}

bool ContentServer::Start() {
    if (thread_.joinable())
        return true;
    if (!Bind())
        return false;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([server = server_.get(), ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() only takes effect on a server that is already running.
    while (!server_->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (*ended) {
        thread_.join();
        server_.reset();
        bound_ = false;
        error_ = "Cannot serve on " + options_.host + ":" + std::to_string(port_);
        return false;
    }
    return true;
}

void ContentServer::Stop() {
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
    server_.reset();
    bound_ = false;
}

std::string ContentServer::BaseUrl() const {
    std::string host = options_.host;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

} // namespace Tovrel::Senvale::Platform
