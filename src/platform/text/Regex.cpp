#include "platform/text/Regex.h"

#include <algorithm>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace Tovrel::Senvale::Platform {
namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

size_t NextCharacter(std::string_view s, size_t at) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// Inside a character class, a hyphen right after a class escape ("[\w- ]") is a literal hyphen in most
// dialects; PCRE2 calls it an invalid range. Such a hyphen is escaped so that patterns mean what they say
// elsewhere.
std::string LiteralClassHyphens(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 4);
    bool inClass = false;
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char esc = p[i + 1];
            out.append(p.substr(i, 2));
            i += 2;
            if ((esc == 'p' || esc == 'P') && i < p.size() && p[i] == '{') {
                const size_t close = p.find('}', i);
                const size_t stop = close == std::string_view::npos ? p.size() : close + 1;
                out.append(p.substr(i, stop - i));
                i = stop;
            }
            const bool classEscape = std::string_view("wWdDsShHvVpP").find(esc) != std::string_view::npos;
            if (inClass && classEscape && i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
                out += "\\-";
                ++i;
            }
            continue;
        }
        if (!inClass && c == '[') {
            inClass = true;
            out += c;
            ++i;
            if (i < p.size() && p[i] == '^')
                out += p[i++];
            if (i < p.size() && p[i] == ']') // a leading ] is literal
                out += p[i++];
            continue;
        }
        if (inClass && c == '[' && i + 1 < p.size() && p[i + 1] == ':') { // [:alpha:]
            const size_t close = p.find(":]", i + 2);
            const size_t stop = close == std::string_view::npos ? p.size() : close + 2;
            out.append(p.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (inClass && c == ']')
            inClass = false;
        out += c;
        ++i;
    }
    return out;
}

} // namespace

Regex::Regex(std::string_view source, unsigned matchLimit) {
    const std::string pattern = LiteralClassHyphens(source);
    int err = 0;
    PCRE2_SIZE offset = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
    if (!code) {
        error_ = ErrorText(err) + " at offset " + std::to_string(offset);
        return;
    }
    auto* ctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(ctx, matchLimit);
    pcre2_set_depth_limit(ctx, DefaultDepthLimit);
    code_ = code;
    match_ = ctx;
}

Regex::~Regex() {
    if (match_)
        pcre2_match_context_free(static_cast<pcre2_match_context*>(match_));
    if (code_)
        pcre2_code_free(static_cast<pcre2_code*>(code_));
}

Regex::Regex(Regex&& o) noexcept : code_(o.code_), match_(o.match_), error_(std::move(o.error_)) {
    o.code_ = nullptr;
    o.match_ = nullptr;
}

Regex& Regex::operator=(Regex&& o) noexcept {
    if (this != &o) {
        this->~Regex();
        code_ = o.code_;
        match_ = o.match_;
        error_ = std::move(o.error_);
        o.code_ = nullptr;
        o.match_ = nullptr;
    }
    return *this;
}

Regex::Result Regex::FindAll(std::string_view subject) const {
    Result out;
    if (!code_) {
        out.error = error_;
        return out;
    }
    auto* code = static_cast<pcre2_code*>(code_);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    size_t at = 0;
    while (at <= subject.size() && out.matches.size() < MaxMatches) {
        // The subject was checked once as a whole; later starts are at character boundaries.
        const uint32_t options = at == 0 ? 0 : PCRE2_NO_UTF_CHECK;
        const int rc = pcre2_match(code, s, subject.size(), at, options, data,
                                   static_cast<pcre2_match_context*>(match_));
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            out.limitHit =
                rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT;
            out.error = ErrorText(rc);
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        const size_t begin = ov[0], end = ov[1];
        if (end > begin && begin >= at) {
            out.matches.push_back({begin, end});
            at = end;
        } else { // empty (or reversed by \K): move on by one character
            const size_t from = std::max(begin, at);
            if (from >= subject.size())
                break;
            at = NextCharacter(subject, from);
        }
    }
    pcre2_match_data_free(data);
    return out;
}

} // namespace Tovrel::Senvale::Platform
