#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Budgets.h"

namespace Tovrel::Senvale::Platform {

struct HttpRequestHead {
    std::string method, target, version; // "GET", "/a/b?x", "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (any case), nullptr when there is none.
    const std::string* Find(std::string_view name) const;
    bool KeepAlive() const;
};

struct HttpHeadLimits {
    size_t maxRequestLine = Budgets::kRequestLineBytes;
    size_t maxHeaderCount = Budgets::kRequestHeaderCount;
    size_t maxHeaderBytes = Budgets::kRequestHeaderBytes; // all header lines together
};

// Reads one request head (request line and header lines, up to the empty line) from bytes as they arrive,
// holding no more than the limits allow: a head that breaks one is refused with the status to answer
// (414 for the request line, 431 for the headers, 400 for what is no HTTP, 505 for another version).
class HttpRequestReader {
public:
    enum class State { NeedMore, Complete, Refused };

    explicit HttpRequestReader(HttpHeadLimits limits = {}) : limits_(limits) {}

    // Takes bytes; gives how many it used. Bytes after a complete head (a pipelined next request) are left
    // to the caller.
    size_t Feed(const char* data, size_t size);
    State GetState() const { return state_; }
    // Whether any byte of this request has come (an idle connection has none).
    bool Started() const { return started_; }
    const HttpRequestHead& Head() const { return head_; }
    int RefusalStatus() const { return status_; }
    const std::string& RefusalReason() const { return reason_; }
    // Ready for the next request on the same connection.
    void Reset();

private:
    bool Line(std::string_view line);
    void Refuse(int status, std::string reason);

    HttpHeadLimits limits_;
    State state_ = State::NeedMore;
    bool started_ = false;
    bool requestLineDone_ = false;
    size_t headerBytes_ = 0;
    std::string line_;
    HttpRequestHead head_;
    int status_ = 0;
    std::string reason_;
};

} // namespace Tovrel::Senvale::Platform
