/*
 * Parses an HTTP request head piece by piece, however the bytes are split between calls. Feed
 * collects bytes into line_ until an LF, checks the size limits and hands each whole line to Line,
 * which fills head_ or calls Refuse. The first non-empty line is the request line, later ones are
 * headers, and an empty line completes the head. Once the state is Complete or Refused, Feed takes
 * nothing more until Reset.
 */
#include "platform/net/HttpRequestReader.h"

#include <cstring>

#include "platform/base/Trim.h"

namespace Tovrel::Senvale::Platform {
namespace {

// Folds ASCII letters only, so the result does not change with the locale.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// RFC 9110's token characters: what a method and a header name are made of.
bool IsToken(std::string_view s) {
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !std::strchr("!#$%&'*+-.^_`|~", c))
            return false;
    }
    return true;
}

// Bytes of 0x80 and above are not controls here; the unsigned char keeps them from turning
// negative and counting as below 0x20.
bool HasControl(std::string_view s, bool tabAllowed) {
    for (unsigned char c : s)
        if ((c < 0x20 && !(tabAllowed && c == '\t')) || c == 0x7f)
            return true;
    return false;
}

} // namespace

const std::string* HttpRequestHead::Find(std::string_view name) const {
    // With repeated headers the first one wins. The pointer goes into headers, so it must not be
    // used after the reader's Reset.
    for (const auto& [n, v] : headers)
        if (SameLetters(n, name))
            return &v;
    return nullptr;
}

bool HttpRequestHead::KeepAlive() const {
    const std::string* connection = Find("Connection");
    const bool close = connection && connection->find("close") != std::string::npos;
    const bool keep = connection && SameLetters(*connection, "keep-alive");
    // HTTP/1.1 stays open unless the value holds "close"; HTTP/1.0 closes unless the whole value
    // is "keep-alive".
    return version == "HTTP/1.1" ? !close : keep;
}

// Clears all that Feed and Line build up and keeps the limits. A field added to the parsing state
// must be cleared here too, or it leaks into the next request on the connection.
void HttpRequestReader::Reset() {
    state_ = State::NeedMore;
    started_ = false;
    requestLineDone_ = false;
    headerBytes_ = 0;
    line_.clear();
    head_ = {};
    status_ = 0;
    reason_.clear();
}

void HttpRequestReader::Refuse(int status, std::string reason) {
    state_ = State::Refused;
    status_ = status;
    reason_ = std::move(reason);
    line_.clear();
    // clear alone keeps the capacity; this asks for the memory back while a refused connection is
    // still being answered.
    line_.shrink_to_fit();
}

// Each round handles one line or the unfinished end of one. The size check runs before the append,
// so a client that never sends an LF cannot make line_ grow past its limit.
size_t HttpRequestReader::Feed(const char* data, size_t size) {
    size_t used = 0;
    while (used < size && state_ == State::NeedMore) {
        started_ = true;
        const char* start = data + used;
        const void* nl = std::memchr(start, '\n', size - used);
        const size_t take = nl ? size_t(static_cast<const char*>(nl) - start) : size - used;
        // What one line may still hold: a request line has its own bound, header lines share theirs.
        const size_t room = !requestLineDone_                       ? limits_.maxRequestLine
                            : headerBytes_ < limits_.maxHeaderBytes ? limits_.maxHeaderBytes - headerBytes_
                                                                    : 0;
        // The line's bytes without its CR LF; one byte is allowed for a CR that may end it.
        if (line_.size() + take > room + 1) {
            if (requestLineDone_)
                Refuse(431, "request header fields larger than " + std::to_string(limits_.maxHeaderBytes) +
                                " bytes");
            else
                Refuse(414, "request line longer than " + std::to_string(limits_.maxRequestLine) + " bytes");
            return used + take;
        }
        line_.append(start, take);
        used += take;
        // No LF yet: the part stays in line_ and the next call goes on from it.
        if (!nl)
            break;
        ++used; // the LF
        std::string line = std::move(line_);
        // A moved-from string has no guaranteed content, so it is emptied before the next line is
        // collected.
        line_.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (requestLineDone_ && !line.empty()) {
            // The 2 stands for CR LF, so "Host: a" counts 9. The room check above leaves these two
            // bytes out, hence the second test.
            headerBytes_ += line.size() + 2;
            if (headerBytes_ > limits_.maxHeaderBytes) {
                Refuse(431, "request header fields larger than " + std::to_string(limits_.maxHeaderBytes) +
                                " bytes");
                break;
            }
        }
        // Line gives false once the head is complete or refused. used then stands just behind that
        // line's LF, where a pipelined request would begin.
        if (!Line(line))
            break;
    }
    return used;
}

bool HttpRequestReader::Line(std::string_view line) {
    if (!requestLineDone_) {
        if (line.empty())
            return true; // empty lines before a request are allowed
        const size_t a = line.find(' ');
        const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        // Exactly two spaces are allowed, so a target with a raw space, as in "GET /a b HTTP/1.1",
        // is refused.
        if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
            Refuse(400, "the request line is not METHOD TARGET VERSION");
            return false;
        }
        head_.method = line.substr(0, a);
        head_.target = line.substr(a + 1, b - a - 1);
        head_.version = line.substr(b + 1);
        // Two spaces in a row pass the count above but leave an empty target, which is caught
        // here.
        if (!IsToken(head_.method) || head_.target.empty() || HasControl(head_.target, false)) {
            Refuse(400, "the request line is not METHOD TARGET VERSION");
            return false;
        }
        if (head_.version != "HTTP/1.1" && head_.version != "HTTP/1.0") {
            // "HTTP/2.0" is answered with 505, while "FOO/1.0" is no HTTP and gets 400.
            const bool http = head_.version.rfind("HTTP/", 0) == 0;
            Refuse(http ? 505 : 400, http ? "HTTP version " + head_.version + " is not served"
                                          : "the request line is not METHOD TARGET VERSION");
            return false;
        }
        // From here on Line reads headers and Feed switches to the header limits.
        requestLineDone_ = true;
        return true;
    }
    if (line.empty()) {
        state_ = State::Complete;
        return false;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        Refuse(400, "a header line continues the one before it (obsolete folding)");
        return false;
    }
    const size_t colon = line.find(':');
    // The token check also refuses an empty name and a blank before the colon, as in "Host : a".
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
        Refuse(400, "a header line is not NAME: VALUE");
        return false;
    }
    // Only the first colon splits, so "Host: a:80" keeps the value "a:80".
    std::string_view value = line.substr(colon + 1);
    if (HasControl(value, true)) {
        Refuse(400, "a header value holds control characters");
        return false;
    }
    // Checked before adding, so headers never holds more than the limit.
    if (head_.headers.size() >= limits_.maxHeaderCount) {
        Refuse(431, "more than " + std::to_string(limits_.maxHeaderCount) + " header fields");
        return false;
    }
    // line views a string local to Feed, so name and value are stored as copies.
    head_.headers.emplace_back(std::string(line.substr(0, colon)), Trim(value, kHttpBlanks));
    return true;
}

} // namespace Tovrel::Senvale::Platform
