/*
 * Serves the files below a root folder over HTTP, answering GET and HEAD with validators,
 * conditional replies and single byte ranges. AnswerFile decides what to send, and both the
 * server's own poll loop and the httplib handler turn its result into bytes. In the loop one
 * thread owns the connections: received bytes go through Take to Answer or Refused, Respond queues
 * the reply, Write sends it and Finished readies the connection for the next request. Start binds
 * before it launches the thread; Stop wakes the loop, joins the thread and only then frees the
 * loop's state.
 */
#include "platform/net/ContentServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "platform/base/Hex.h"
#include "platform/base/Log.h"
#include "platform/base/Trim.h"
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

// If-None-Match uses weak comparison, in which W/"a" and "a" are the same tag, so NoneMatch strips
// the marker from both sides.
std::string StripWeak(std::string tag) {
    if (tag.rfind("W/", 0) == 0)
        tag.erase(0, 2);
    return tag;
}

// Walks the comma-separated list, so the header "a", W/"b" matches the etag "b". Cutting at each
// comma is enough because the tags made in AnswerFile hold only hex digits, a dash and quotes. An
// empty header yields one empty tag, which matches nothing.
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

// Compares whole components rather than characters, so /srv/www does not contain /srv/www2. Both
// paths must be canonical, or a link or ".." could hide where p really lies. The root counts as
// within itself.
bool Within(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q)
            return false;
    }
    return true;
}

// Owns the descriptor and is handled through shared_ptr: the last holder, be it an answer, a
// connection or an httplib content provider, closes it. A copy would close the same descriptor
// twice. The buffer serves only the httplib path and stays empty in the poll loop, which uses
// sendfile.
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
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can give for bytes above 127.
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

namespace {

// What to answer for a GET or HEAD of a path: status, headers, and either a short text or a stretch of an
// open regular file. Shared by our own server and the httplib servers that tests build.
struct FileAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text; // the body of a refusal
    std::string contentType = "text/plain";
    // Null for refusals, 304 and 416. Both callers take that as the sign that there is at most a
    // short text to send.
    std::shared_ptr<OpenFile> file;
    uint64_t offset = 0, length = 0;
};

FileAnswer Refusal(int status, const char* text) {
    FileAnswer a;
    a.status = status;
    a.text = text;
    return a;
}

using HeaderLookup = std::function<const std::string*(const char*)>;

// path is decoded (no %XX left) and starts with '/'.
FileAnswer AnswerFile(const fs::path& root, const std::string& path, const HeaderLookup& header) {
    // A decoded zero byte would end the name early in the C calls below, so they would see another
    // path than the one checked here.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return Refusal(400, "Bad Request");
    fs::path relative;
    size_t pos = 1;
    // Rebuilds the path from its segments: "/a//./b" becomes a/b, and "/" leaves it empty, which
    // names the root itself. Skipping empty segments also keeps the result relative; joining an
    // absolute path to the root would discard the root. A ".." is refused even where it would stay
    // inside.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string segment = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (segment == "..")
            return Refusal(403, "Forbidden");
        if (!segment.empty() && segment != ".")
            relative /= segment;
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }

    std::error_code ec;
    // Resolves every symbolic link, which the containment check below depends on, and fails when
    // the target does not exist.
    fs::path real = fs::canonical(root / relative, ec);
    if (ec)
        return Refusal(404, "Not Found");
    // A symbolic link inside the root must not lead out of it.
    if (!Within(root, real))
        return Refusal(403, "Forbidden");
    // Only regular files are opened: opening a FIFO would wait for a writer, a device could be anything.
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0)
        return Refusal(404, "Not Found");
    if (S_ISDIR(st.st_mode)) {
        // This name is added after the containment check and has not been resolved. If it is a
        // symbolic link, O_NOFOLLOW makes the open below fail, and the answer is 404.
        real /= "index.html";
        if (::stat(real.c_str(), &st) != 0)
            return Refusal(404, "Not Found");
    }
    if (!S_ISREG(st.st_mode))
        return Refusal(404, "Not Found");

    auto file = std::make_shared<OpenFile>();
    // Without blocking all the same, in case a FIFO took the file's place since.
    file->fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Asked again of the open descriptor, so that the size and time used from here on belong to
    // the file that will be sent, even if the name was given to another one after the first stat.
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Refusal(404, "Not Found");

    FileAnswer a;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    char etagBuf[64];
    // The tag is the size and the modification time in nanoseconds, both in hex, so a 255-byte
    // file has a tag starting with ff. Two numbers of at most 16 digits, a dash, two quotes and
    // the terminator take 36 of the 64 bytes.
    std::snprintf(etagBuf, sizeof etagBuf, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    std::string etag = etagBuf;
    std::string lastModified = HttpDate(st.st_mtim.tv_sec);
    a.headers = {{"ETag", etag}, {"Last-Modified", lastModified}, {"Accept-Ranges", "bytes"}};

    // The date is looked at only when no tags were sent: tags are the more exact test, since HTTP
    // dates have whole seconds. A date that cannot be parsed counts as no match, and the file is
    // sent.
    bool notModified = false;
    if (const std::string* tags = header("If-None-Match")) {
        notModified = NoneMatch(*tags, etag);
    } else if (const std::string* date = header("If-Modified-Since")) {
        time_t since = 0;
        notModified = ParseHttpDate(*date, since) && st.st_mtim.tv_sec <= since;
    }
    if (notModified) {
        a.status = 304;
        return a;
    }

    // Both ends are inclusive. An empty file gets 0 for last, as size - 1 would wrap around; the
    // length of a whole file is taken from size and not from these two.
    uint64_t first = 0, last = size ? size - 1 : 0;
    RangeKind range = RangeKind::None;
    if (const std::string* ranges = header("Range")) {
        bool rangeValid = true;
        // A range is honoured only if the client's copy is still the current one, judged by exact
        // tag or exact date text. Otherwise the whole file goes out with 200, so the client does
        // not join pieces of two different contents.
        if (const std::string* ifRange = header("If-Range")) {
            std::string tag = Trim(*ifRange, kHttpBlanks);
            rangeValid = tag == etag || tag == lastModified;
        }
        if (rangeValid)
            range = ParseRange(*ranges, size, first, last);
    }
    if (range == RangeKind::Unsatisfiable) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        a.text = "Range Not Satisfiable";
        return a;
    }
    a.length = size;
    if (range == RangeKind::Single) {
        a.status = 206;
        // Both ends count: 100 to 199 of a 1000-byte file makes 199 - 100 + 1 = 100 bytes,
        // announced as "bytes 100-199/1000".
        a.length = last - first + 1;
        a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" + std::to_string(size));
    }
    a.offset = first;
    a.file = std::move(file);
    // Goes by the resolved path, so a directory gets the type of its index.html and a link the
    // type of its target.
    a.contentType = ContentServer::ContentTypeFor(real);
    return a;
}

} // namespace

// Fits AnswerFile to httplib: status and headers are copied over, a refusal's text is set
// directly, and a file is streamed by a provider. The provider captures its own share of the file,
// which keeps the descriptor open after this method has returned.
void ContentServer::ServeFile(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
    // cpp-httplib would apply the Range header again on top of our answer, and without checking it against
    // the file's size; ranges are handled here alone.
    const_cast<httplib::Request&>(req).ranges.clear();
    t_bytesSent = 0;
    FileAnswer a = AnswerFile(root, req.path, [&req](const char* name) -> const std::string* {
        auto it = req.headers.find(name);
        return it == req.headers.end() ? nullptr : &it->second;
    });
    res.status = a.status;
    for (auto& [name, value] : a.headers)
        res.set_header(name, value);
    if (!a.file) {
        if (!a.text.empty())
            res.set_content(a.text, a.contentType);
        return;
    }
    res.set_content_provider(
        static_cast<size_t>(a.length), a.contentType,
        [file = a.file, base = a.offset](size_t offset, size_t want, httplib::DataSink& sink) {
            // Allocated at the first call, so an answer whose body is never asked for costs no
            // buffer.
            if (file->buffer.empty())
                file->buffer.resize(kChunk);
            size_t n = std::min(want, kChunk);
            ssize_t got;
            do {
                // The position goes with each call: base is where the stretch starts in the file
                // and offset is the progress within it, so a range from 100 at offset 50 reads at
                // 150. A short read is fine, as httplib asks again from the new offset.
                got = ::pread(file->fd, file->buffer.data(), n, static_cast<off_t>(base + offset));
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

// Calling listen again on a listening socket changes its backlog in place on Linux. The server
// must be bound already; before that there is no socket, and nothing happens.
void ContentServer::WidenBacklog(httplib::Server& server) {
    int sock = BacklogAccess::Socket(server);
    if (sock >= 0)
        ::listen(sock, SOMAXCONN);
}

// Takes the place of httplib's default socket options, which may set SO_REUSEPORT and so let two
// servers share one port. It has to be called before the server binds, because the options are
// applied when the socket is made.
void ContentServer::UseExclusivePort(httplib::Server& server) {
    server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

namespace {

// The path of a request target ("/a%20b?x" or "http://host/a%20b"), decoded; false when it is none.
bool DecodedPath(const std::string& target, std::string& path) {
    std::string raw = target;
    // The absolute form of a target: the search starts after the 7 characters of the scheme, and a
    // target with a host but no path stands for "/".
    if (raw.rfind("http://", 0) == 0) {
        size_t slash = raw.find('/', 7);
        raw = slash == std::string::npos ? "/" : raw.substr(slash);
    }
    if (raw.empty() || raw[0] != '/')
        return false;
    // Cut before decoding, so that an encoded question mark stays in the name: "/a%3Fb?x" gives
    // "/a?b".
    raw = raw.substr(0, raw.find_first_of("?#"));
    path.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path += raw[i];
            continue;
        }
        // Both digits must lie within the string: in "/a%2" the sign is at 2, and 4 is already the
        // size, so the target is refused. "%41" gives 4 * 16 + 1 = 65, the letter A. A bad first
        // digit makes lo negative too, so one test covers both.
        int hi = i + 2 < raw.size() ? HexDigitValue(raw[i + 1]) : -1,
            lo = hi >= 0 ? HexDigitValue(raw[i + 2]) : -1;
        if (lo < 0)
            return false;
        path += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Asks for numeric forms only, since a name lookup could hold up the single server thread. A
// failure gives "?", as the result is only for the log.
std::string Peer(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return "?";
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return std::string(host) + ":" + port;
}

using SteadyClock = std::chrono::steady_clock;

// Taken on the steady clock, so setting the system time neither expires connections nor keeps them
// alive.
double SecondsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

// One thread, one poll over the listening socket, a wake-up pipe and every connection. A connection is
// either reading its request head or writing an answer; it never blocks the others.
struct ContentServer::Loop {
    // A connection is idle, reading a head, answering or lingering, and closed once its descriptor
    // is gone. The flags and the reader's progress together tell which; Expire picks the deadline
    // by them, and Run polls for writing only while an answer is under way.
    struct Connection {
        int fd = -1;
        std::string peer;
        HttpRequestReader reader;
        bool answering = false;
        std::string out; // the answer's head (and a short body)
        size_t outSent = 0;
        std::shared_ptr<OpenFile> file;
        uint64_t fileOffset = 0, fileLeft = 0, bodySent = 0, textBytes = 0;
        // Must be settled before Respond, which writes it into the Connection header.
        bool closeAfter = false;
        std::string logLine;
        std::string pending; // bytes after a complete head: the next pipelined request
        // The first moves with progress, while the second stays at the first byte of the current
        // head.
        SteadyClock::time_point lastActivity, headStarted;
        bool closed = false;
        // A refused request may still be arriving: after the answer its rest is read and dropped for a
        // while before closing, since closing on unread bytes resets the connection and can take the answer
        // with it.
        bool lingerAfter = false, lingering = false;
        size_t lingered = 0;
    };

    ContentServerOptions options;
    ContentServerBudgets budgets;
    fs::path root;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    // Set by Stop from another thread, hence atomic. The other members belong to the loop's thread
    // while it runs.
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<Connection>> connections;
    SteadyClock::time_point lastCapWarning{};

    ~Loop() {
        for (auto& c : connections)
            if (c->fd >= 0)
                ::close(c->fd);
        for (int fd : {listenFd, wake[0], wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // Only marks the entry, which Sweep removes later: callers up the stack still hold the
    // reference, and Run walks the connections by index. Resetting fd keeps the destructor from
    // closing a number the system may have given out again.
    void Close(Connection& c) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
        c.closed = true;
    }

    void Warn(const Connection& c, const std::string& what) {
        Log::Warning("Content server: " + c.peer + ": " + what);
    }

    // Queues a complete answer and starts sending it at once instead of waiting for the next poll.
    // On return the connection may still be answering, be ready for another request, be lingering
    // or be closed, so callers do nothing more with it.
    void Respond(Connection& c, int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& contentType, const std::string& text, bool head,
                 std::shared_ptr<OpenFile> file, uint64_t offset, uint64_t length,
                 const std::string& logLine) {
        std::string out =
            "HTTP/1.1 " + std::to_string(status) + " " + HttpFields::ReasonPhrase(status) + "\r\n";
        for (auto& [name, value] : headers)
            out += name + ": " + value + "\r\n";
        // A HEAD request is told the length a GET would get, though no body follows.
        const uint64_t bodyLength = file ? length : text.size();
        if (status != 304) {
            out += "Content-Type: " + contentType + "\r\n";
            out += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
        }
        out += c.closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        if (!head && !file && status != 304)
            out += text;
        c.out = std::move(out);
        c.outSent = 0;
        // Dropping the file for HEAD is what keeps its body back. The next line relies on this one
        // having run.
        c.file = head ? nullptr : std::move(file);
        c.fileOffset = offset;
        c.fileLeft = c.file ? length : 0;
        c.bodySent = 0;
        c.textBytes = !head && !c.file && status != 304 ? text.size() : 0;
        c.answering = true;
        c.logLine = logLine;
        c.lastActivity = SteadyClock::now();
        Write(c);
    }

    // After a head that cannot be read nobody knows where the next request begins, so the
    // remaining bytes are dropped and the connection ends after the answer. The empty log line
    // keeps Finished from logging what the warning has already told.
    void Refused(Connection& c, int status, const std::string& reason) {
        Warn(c, reason + " (" + std::to_string(status) + ")");
        c.closeAfter = true;
        c.lingerAfter = true;
        c.pending.clear();
        Respond(c, status, {}, "text/plain", HttpFields::ReasonPhrase(status), false, nullptr, 0, 0, "");
    }

    void Answer(Connection& c) {
        const HttpRequestHead& head = c.reader.Head();
        c.closeAfter = !head.KeepAlive();
        // Bodies are not read: a request that brings one is answered and its connection closed.
        const std::string* length = head.Find("Content-Length");
        // Unread body bytes would otherwise be taken for the head of the next request. A length of
        // 0 brings no body, so the connection can stay.
        if (head.Find("Transfer-Encoding") || (length && *length != "0"))
            c.closeAfter = true;
        std::string path;
        const std::string logPath = head.target.substr(0, head.target.find('?'));
        if (head.method != "GET" && head.method != "HEAD") {
            c.closeAfter = true;
            Respond(c, 405, {{"Allow", "GET, HEAD"}}, "text/plain", "Method Not Allowed", false, nullptr, 0,
                    0, head.method + " " + logPath + " 405");
            return;
        }
        const bool isHead = head.method == "HEAD";
        if (!DecodedPath(head.target, path)) {
            Respond(c, 400, {}, "text/plain", "Bad Request", isHead, nullptr, 0, 0,
                    head.method + " " + logPath + " 400");
            return;
        }
        FileAnswer a = AnswerFile(root, path, [&head](const char* name) { return head.Find(name); });
        Respond(c, a.status, a.headers, a.contentType, a.text, isHead, a.file, a.offset, a.length,
                head.method + " " + path + " " + std::to_string(a.status));
    }

    // The answer is out: log it, then wait for the next request or close.
    void Finished(Connection& c) {
        if (options.logRequests && !c.logLine.empty())
            Log::Info(c.logLine + " " + std::to_string(c.file ? c.bodySent : c.textBytes));
        c.answering = false;
        c.out.clear();
        c.out.shrink_to_fit();
        c.file.reset();
        // Shutting down only the sending side lets the client see the end of the answer while its
        // remaining bytes can still be received. The time set here starts the linger period.
        if (c.closeAfter && c.lingerAfter) {
            ::shutdown(c.fd, SHUT_WR);
            c.lingering = true;
            c.lastActivity = SteadyClock::now();
            return;
        }
        if (c.closeAfter) {
            Close(c);
            return;
        }
        // Makes the reader count as not started, so the connection is idle until its next byte
        // arrives.
        c.reader.Reset();
        c.lastActivity = SteadyClock::now();
    }

    // Pipelined requests already read, answered in turn (a loop, not a recursion through the answers).
    void Drain(Connection& c) {
        // Stops as soon as an answer cannot be sent in one go. Run calls this again after each
        // later Write, so the waiting requests go on once that answer is out, and the answers keep
        // the order of the requests.
        while (!c.closed && !c.answering && !c.lingering && !c.pending.empty()) {
            // Moved out first because Take assigns to c.pending from the very bytes it is given.
            std::string next = std::move(c.pending);
            c.pending.clear();
            Take(c, next.data(), next.size());
        }
    }

    // Sends until the answer is out or the socket is full. In the second case it returns with the
    // progress kept in the connection, and the next call, made when poll reports room, goes on
    // from there. The head must be out completely before the file starts.
    void Write(Connection& c) {
        while (c.outSent < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0)
                return Close(c);
            c.outSent += size_t(n);
            c.lastActivity = SteadyClock::now();
        }
        while (c.file && c.fileLeft > 0) {
            // With an offset given, sendfile leaves the descriptor's own position alone; progress
            // is kept in fileOffset.
            off_t offset = static_cast<off_t>(c.fileOffset);
            constexpr uint64_t kMaxSend = 1 << 20;
            ssize_t n = ::sendfile(c.fd, c.file->fd, &offset, size_t(std::min(c.fileLeft, kMaxSend)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // The file shrank or failed under us: end the connection rather than send less than announced.
            if (n <= 0)
                return Close(c);
            c.fileOffset += uint64_t(n);
            c.fileLeft -= uint64_t(n);
            c.bodySent += uint64_t(n);
            c.lastActivity = SteadyClock::now();
        }
        Finished(c);
    }

    void Take(Connection& c, const char* data, size_t size) {
        // Must come before Feed, after which the reader counts as started. Only the first byte of
        // a head sets the time, so a head sent in drips does not gain more of it.
        if (!c.reader.Started() && size > 0)
            c.headStarted = SteadyClock::now();
        size_t used = c.reader.Feed(data, size);
        switch (c.reader.GetState()) {
        case HttpRequestReader::State::NeedMore:
            return;
        case HttpRequestReader::State::Refused:
            return Refused(c, c.reader.RefusalStatus(), c.reader.RefusalReason());
        case HttpRequestReader::State::Complete:
            // The reader stops at the end of one head: if 120 of 300 bytes were used, the other
            // 180 wait in pending for Drain.
            c.pending.assign(data + used, size - used);
            return Answer(c);
        }
    }

    void Read(Connection& c) {
        char buffer[16 * 1024];
        // One receive per round, so a busy sender does not hold up the others; poll reports what
        // is left next time. A result of 0 means that the peer has closed its side.
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0)
            return Close(c);
        // lastActivity is left alone here, so lingering ends in time however steadily bytes
        // arrive. The byte limit may end it sooner.
        if (c.lingering) {
            c.lingered += size_t(n);
            if (c.lingered > Budgets::kServerLingerBytes)
                Close(c);
            return;
        }
        c.lastActivity = SteadyClock::now();
        Take(c, buffer, size_t(n));
    }

    bool Idle(const Connection& c) const {
        return !c.answering && !c.lingering && !c.reader.Started() && c.pending.empty();
    }

    void Accept() {
        // Bounded so that a rush of newcomers cannot keep the loop from the connections it has.
        // The rest stay in the backlog, and poll reports them again.
        for (int i = 0; i < 64; ++i) {
            if (connections.size() >= budgets.maxConnections && !LetGoLongestIdle())
                return;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->peer = Peer(fd);
            c->reader = HttpRequestReader(budgets.limits);
            c->lastActivity = SteadyClock::now();
            connections.push_back(std::move(c));
        }
    }

    // At the connection budget a newcomer takes the place of the connection idle longest; with none idle it
    // waits in the backlog until one is done.
    bool LetGoLongestIdle() {
        Connection* oldest = nullptr;
        for (auto& c : connections)
            if (!c->closed && Idle(*c) && (!oldest || c->lastActivity < oldest->lastActivity))
                oldest = c.get();
        auto now = SteadyClock::now();
        // At most one warning a second, so that a full server does not flood the log.
        if (SecondsBetween(lastCapWarning, now) >= 1) {
            lastCapWarning = now;
            Log::Warning("Content server: " + std::to_string(connections.size()) +
                         " connections open, the most it serves at once: " +
                         (oldest ? "the one idle longest (" + oldest->peer + ") is let go"
                                 : std::string("new ones wait")));
        }
        if (!oldest)
            return false;
        Close(*oldest);
        // Removes the entry now so that the count drops below the budget before the next accept;
        // oldest dangles from here on.
        Sweep();
        return true;
    }

    // Shifts the positions of later connections, so it must not run while Run is pairing them with
    // poll entries by index.
    void Sweep() {
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                          connections.end());
    }

    // Deadlines; gives the seconds until the next one.
    double Expire() {
        auto now = SteadyClock::now();
        double next = 1.0;
        for (auto& cp : connections) {
            Connection& c = *cp;
            if (c.closed)
                continue;
            double left;
            if (c.lingering) {
                left = Budgets::kServerLingerSeconds - SecondsBetween(c.lastActivity, now);
                if (left <= 0) {
                    Close(c);
                    continue;
                }
            } else if (c.answering) {
                // Counted from the last bytes the socket took, so a slow client that keeps reading
                // is not cut off.
                left = budgets.writeStallSeconds - SecondsBetween(c.lastActivity, now);
                if (left <= 0) {
                    Warn(c, "took nothing of its answer for " +
                                std::to_string(int(budgets.writeStallSeconds)) + " s; closed");
                    Close(c);
                    continue;
                }
            } else if (!c.reader.Started()) {
                left = budgets.idleSeconds - SecondsBetween(c.lastActivity, now);
                if (left <= 0) {
                    Close(c);
                    continue;
                }
            } else {
                // Counted from the first byte of the head and not from the latest one.
                left = budgets.headerSeconds - SecondsBetween(c.headStarted, now);
                if (left <= 0) {
                    Warn(c, "request head not complete within " + std::to_string(int(budgets.headerSeconds)) +
                                " s (408)");
                    // Sent in one attempt without waiting; the connection is closed whether or not
                    // it got out.
                    static const std::string timeout =
                        "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    (void)::send(c.fd, timeout.data(), timeout.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    Close(c);
                    continue;
                }
            }
            next = std::min(next, left);
        }
        Sweep();
        // Keeps the wait above zero, as a timeout of 0 would make poll spin and a negative one
        // would make it wait without end.
        return std::max(next, 0.001);
    }

    void Run() {
        std::vector<pollfd> fds;
        double wait = 1.0;
        while (!stopping) {
            fds.clear();
            // Entry 0 is the wake-up pipe, entry 1 the listening socket, and connection i sits at
            // i + 2. The byte in the pipe is not read, since it is written only to end the loop.
            fds.push_back({wake[0], POLLIN, 0});
            // With no room and nobody idle the listening socket is replaced by -1, which poll
            // skips. Otherwise a waiting newcomer would make poll return at once, over and over.
            const bool accepting = connections.size() < budgets.maxConnections ||
                                   std::any_of(connections.begin(), connections.end(),
                                               [this](const auto& c) { return Idle(*c); });
            fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
            for (auto& c : connections)
                fds.push_back({c->fd, short(c->answering ? POLLOUT : POLLIN), 0});
            // Rounded up so that poll does not return just before a deadline: 0.0104 s becomes 11
            // ms.
            int ready = ::poll(fds.data(), fds.size(), int(std::ceil(wait * 1000)));
            if (ready < 0 && errno != EINTR)
                break;
            if (stopping)
                break;
            if (ready > 0) {
                // Connections first: those accepted below were not in this poll.
                const size_t known = fds.size() - 2;
                for (size_t i = 0; i < known; ++i) {
                    Connection& c = *connections[i];
                    const short got = fds[i + 2].revents;
                    if (!got || c.closed)
                        continue;
                    // Errors and hang-ups come here as well as readiness; the system call made
                    // next reports them, and the connection is closed there.
                    if (c.answering)
                        Write(c);
                    else
                        Read(c);
                    Drain(c);
                }
                if (fds[1].revents & POLLIN)
                    Accept();
            }
            wait = Expire();
        }
    }
};

ContentServer::ContentServer(ContentServerOptions options, ContentServerBudgets budgets)
    : options_(std::move(options)), budgets_(budgets) {}

ContentServer::~ContentServer() {
    Stop();
}

// Builds the loop aside and stores it only when everything has worked. On an early return the
// local loop is destroyed and closes whatever it had opened, so a failed call can be repeated.
bool ContentServer::Bind() {
    if (bound_)
        return true;
    std::error_code ec;
    // Made canonical once here, because Within compares it with canonical paths.
    root_ = fs::canonical(options_.root, ec);
    if (ec || !fs::is_directory(root_)) {
        error_ = "Content folder not found: " + options_.root.string();
        return false;
    }
    auto loop = std::make_unique<Loop>();
    loop->options = options_;
    loop->budgets = budgets_;
    loop->root = root_;
    auto fail = [&](const std::string& why) {
        error_ = "Cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " + why;
        port_ = 0;
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // The host may resolve to several addresses; only the first one is used.
    if (int rc = ::getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found))
        return fail(::gai_strerror(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    int fd =
        ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0)
        return fail(std::strerror(errno));
    // Handed over at once, so the failures below close it through the loop's destructor.
    loop->listenFd = fd;
    // SO_REUSEADDR alone: a stopped server's port can be taken again at once, a taken port is an error.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(std::strerror(errno));
    // Asks for the port really bound, as a configured port of 0 lets the system choose one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (::pipe2(loop->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::strerror(errno));
    loop_ = std::move(loop);
    bound_ = true;
    return true;
}

bool ContentServer::Start() {
    if (thread_.joinable())
        return true;
    if (!Bind())
        return false;
    // The thread gets a bare pointer, so loop_ must outlive it; Stop joins before it resets.
    thread_ = std::thread([loop = loop_.get()] { loop->Run(); });
    return true;
}

// The flag is set before the byte is written, so the loop sees it when poll wakes. Can be called
// twice or without a start, and the destructor relies on that. A later Start binds anew.
void ContentServer::Stop() {
    if (loop_) {
        loop_->stopping = true;
        char byte = 1;
        (void)::write(loop_->wake[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
    loop_.reset();
    bound_ = false;
}

std::string ContentServer::BaseUrl() const {
    std::string host = options_.host;
    // Only a literal IPv6 address holds a colon; the brackets keep its colons apart from the one
    // before the port. The port is known once Bind has succeeded.
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

} // namespace Tovrel::Senvale::Platform
