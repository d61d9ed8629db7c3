/*
 * Turns HTTP dates, byte ranges and status codes into values and back, without touching a socket
 * or a file. HttpDate and ParseHttpDate are inverses that share the two name tables, so their text
 * does not depend on the locale. ParseRange splits a Range header with Trim, reads the numbers
 * through ParseNumber and clamps them to the body. The functions keep no state, so they can run on
 * several threads at once.
 */
#include "platform/net/HttpFields.h"
#include "platform/base/Trim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace Tovrel::Senvale::Platform::HttpFields {
namespace {

// Indexed by tm_wday, where 0 is Sunday, so the order must stay.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, 0 for January; ParseHttpDate stores the index it finds here straight into
// tm_mon.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// At most 19 digits, so the value always fits.
bool ParseNumber(const std::string& s, uint64_t& out) {
    // A longer number is refused, not capped, so ParseRange answers None for it and the body is
    // served whole.
    if (s.empty() || s.size() > 19)
        return false;
    out = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        // A bad character later in the text leaves a partial value in out, so it counts only when
        // the result is true.
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Exactly n digits at text[pos].
bool Digits(const std::string& text, size_t pos, size_t n, int& out) {
    if (pos + n > text.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        // Signs and blanks are refused too, which scanf-style parsing would let through.
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Compares exactly three letters, case included. pos must lie within text, or compare throws;
// ParseHttpDate checks the length first.
int IndexOf(const char* const* names, int count, const std::string& text, size_t pos) {
    for (int i = 0; i < count; ++i)
        if (text.compare(pos, 3, names[i]) == 0)
            return i;
    return -1;
}

} // namespace

// 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT". Day and time fields are padded to two digits,
// which the fixed positions in ParseHttpDate rely on.
std::string HttpDate(time_t t) {
    tm g{};
    gmtime_r(&t, &g);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday,
                  kMonths[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
    return buf;
}

bool ParseHttpDate(const std::string& raw, time_t& out) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions, every field checked against its range.
    const std::string text = Trim(raw, kHttpBlanks);
    constexpr size_t Length = 29;
    // The length test must come first: it makes the fixed indexes after it valid.
    if (text.size() != Length || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return false;
    if (IndexOf(kDays, 7, text, 0) < 0)
        return false;
    int month = IndexOf(kMonths, 12, text, 8);
    tm g{};
    if (month < 0 || !Digits(text, 5, 2, g.tm_mday) || !Digits(text, 12, 4, g.tm_year) ||
        !Digits(text, 17, 2, g.tm_hour) || !Digits(text, 20, 2, g.tm_min) || !Digits(text, 23, 2, g.tm_sec))
        return false;
    // Second 60 is let in for leap seconds; timegm carries it into the next minute.
    if (g.tm_mday < 1 || g.tm_mday > 31 || g.tm_year < 1900 || g.tm_hour > 23 || g.tm_min > 59 ||
        g.tm_sec > 60)
        return false;
    g.tm_mon = month;
    // tm_year counts from 1900, so 1994 becomes 94; the range check above needs the full year.
    g.tm_year -= 1900;
    // timegm reads the fields as universal time, where mktime would apply the local zone.
    out = timegm(&g);
    return out != static_cast<time_t>(-1);
}

// For a body of 1000 bytes, "bytes=0-99" gives 0 and 99, "bytes=900-" gives 900 and 999, and
// "bytes=1000-" is Unsatisfiable. first and last are written only for Single.
RangeKind ParseRange(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last) {
    std::string h = Trim(header, kHttpBlanks);
    if (h.rfind("bytes=", 0) != 0)
        return RangeKind::None;
    std::string spec = Trim(h.substr(6), kHttpBlanks);
    if (spec.find(',') != std::string::npos)
        return RangeKind::None;
    size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return RangeKind::None;
    std::string a = Trim(spec.substr(0, dash), kHttpBlanks), b = Trim(spec.substr(dash + 1), kHttpBlanks);
    uint64_t x = 0, y = 0;
    if (a.empty()) {
        if (!ParseNumber(b, y))
            return RangeKind::None;
        // An empty body must leave here, or size - 1 below would wrap around.
        if (y == 0 || size == 0)
            return RangeKind::Unsatisfiable;
        // The last y bytes: 200 of 1000 start at 800, and a y of 5000 is cut to 1000 and starts at
        // 0.
        first = size - std::min(y, size);
        last = size - 1;
        return RangeKind::Single;
    }
    if (!ParseNumber(a, x))
        return RangeKind::None;
    if (b.empty()) {
        // An open end becomes the largest value, which the min below cuts to the last byte.
        y = UINT64_MAX;
    } else if (!ParseNumber(b, y) || y < x) {
        // A backward range such as "5-2" is malformed, so it is ignored and not Unsatisfiable.
        return RangeKind::None;
    }
    // Also catches a size of 0, so size - 1 below cannot wrap.
    if (x >= size)
        return RangeKind::Unsatisfiable;
    first = x;
    last = std::min(y, size - 1);
    return RangeKind::Single;
}

const char* ReasonPhrase(long code) {
    switch (code) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    case 511:
        return "Network Authentication Required";
    default:
        // An unknown code below 400, such as 299, gives an empty phrase; 499 gives "Client Error"
        // and 599 "Server Error".
        return code < 400 ? "" : code < 500 ? "Client Error" : "Server Error";
    }
}

} // namespace Tovrel::Senvale::Platform::HttpFields
