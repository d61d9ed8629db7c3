/*
 * Finds the matches of a pattern in UTF-8 text on one of two engines. The constructor rewrites the
 * pattern, tries to restate it for RE2, and compiles it with PCRE2 when that fails, so a usable
 * Regex holds either linear_ or code_ with its match context, and a failed one only error_.
 * FindAll picks the engine by whether linear_ is set. Both search loops cut the subject to the
 * same budget, collect only non-empty matches as byte offsets, and step over an empty match by one
 * whole character so that they always advance.
 */
#include "platform/text/Regex.h"

#include <algorithm>
#include <chrono>

// Must come before pcre2.h: it makes the unsuffixed pcre2_ names mean the 8-bit library, which
// works on bytes and so on UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include "platform/base/Budgets.h"

namespace Tovrel::Senvale::Platform {
namespace {

// PCRE2 returns a negative number when it doesn't know the code or the buffer is too short; the
// bare number is reported then.
std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// Steps over the lead byte and then all continuation bytes (10xxxxxx). For "é", stored as C3 A9,
// position 0 gives 2. The result is always greater than the given position, which is what ends the
// search loops; callers make sure that position is inside the text.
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
        // Escapes are copied as pairs, so an escaped bracket never opens or closes a class. A lone
        // backslash at the very end falls through and is copied as it is, for the engine to judge.
        if (c == '\\' && i + 1 < p.size()) {
            const char esc = p[i + 1];
            out.append(p.substr(i, 2));
            i += 2;
            // A property name in braces belongs to the escape: it is taken whole so that the
            // hyphen test below looks at what follows the brace. With no closing brace the rest of
            // the pattern is copied.
            if ((esc == 'p' || esc == 'P') && i < p.size() && p[i] == '{') {
                const size_t close = p.find('}', i);
                const size_t stop = close == std::string_view::npos ? p.size() : close + 1;
                out.append(p.substr(i, stop - i));
                i = stop;
            }
            const bool classEscape = std::string_view("wWdDsShHvVpP").find(esc) != std::string_view::npos;
            // "[\w- ]" becomes "[\w\- ]". A hyphen right before the closing bracket is left alone,
            // since it is literal there already.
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
            // In "[]a]" and "[^]a]" the first ] is a member of the class; without this step the
            // class would seem to end there and later hyphens would be missed.
            if (i < p.size() && p[i] == '^')
                out += p[i++];
            if (i < p.size() && p[i] == ']') // a leading ] is literal
                out += p[i++];
            continue;
        }
        // Copied in one piece, or the ] of "[:alpha:]" would be taken for the end of the
        // surrounding class.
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

// The pattern for the linear engine, its class escapes written as the Unicode classes they mean here; false
// when it holds something that engine cannot say the same way (then the backtracking one takes it).
bool LinearForm(std::string_view p, std::string& out) {
    // Both lists are written without brackets so that they can be spliced into an open class or
    // wrapped in one of their own: "\w+" becomes "[\p{L}\p{Mn}\p{Nd}\p{Pc}]+", while "[\w.]"
    // becomes "[\p{L}\p{Mn}\p{Nd}\p{Pc}.]".
    static constexpr const char* kWord = "\\p{L}\\p{Mn}\\p{Nd}\\p{Pc}";
    static constexpr const char* kBlank = "\\t\\n\\v\\f\\r\\x{85}\\p{Z}";
    out.clear();
    bool inClass = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[++i];
            switch (e) {
            case 'w':
                out += inClass ? std::string(kWord) : "[" + std::string(kWord) + "]";
                break;
            case 'd':
                // A single property is valid both inside and outside brackets, so it needs no
                // wrapping.
                out += "\\p{Nd}";
                break;
            case 's':
                out += inClass ? std::string(kBlank) : "[" + std::string(kBlank) + "]";
                break;
            case 'W':
            case 'S':
            case 'D':
                if (inClass)
                    return false; // a negated class inside a class has no plain form
                out += e == 'W' ? "[^" + std::string(kWord) + "]"
                                : (e == 'S' ? "[^" + std::string(kBlank) + "]" : std::string("\\P{Nd}"));
                break;
            case 'b':
            case 'B':
            case 'h':
            case 'H':
            case 'v':
            case 'V':
            case 'R':
            case 'X':
            case 'K':
            case 'G':
            case 'Z':
            case 'z':
                return false; // Unicode word edges and PCRE2's own escapes
            default:
                if (e >= '1' && e <= '9')
                    return false; // a back reference
                out += c;
                out += e;
            }
            continue;
        }
        if (!inClass && c == '[') {
            inClass = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == '^')
                out += p[++i];
            // RE2 gets this bracket escaped: "[]a]" goes out as "[\]a]", and the scan stays inside
            // the class.
            if (i + 1 < p.size() && p[i + 1] == ']')
                out += "\\]", ++i; // a leading ] is literal
            continue;
        }
        if (inClass && c == '[' && i + 1 < p.size() && p[i + 1] == ':')
            return false; // POSIX classes are ASCII there
        if (inClass && c == ']')
            inClass = false;
        // Groups such as "(?:" pass through. A named group written "(?<name>" is caught by the "<"
        // as well and goes to the backtracking engine. Inside a class a parenthesis is an ordinary
        // character, hence the test of inClass.
        if (!inClass && c == '(' && i + 2 < p.size() && p[i + 1] == '?' &&
            std::string_view("=!<>|").find(p[i + 2]) != std::string_view::npos)
            return false; // look-around, atomic and branch-reset groups
        out += c;
    }
    return true;
}

} // namespace

// Both engines compile the pattern with its class hyphens already escaped, so the choice of engine
// doesn't change how those are read.
Regex::Regex(std::string_view source, unsigned matchLimit) {
    const std::string pattern = LiteralClassHyphens(source);
    std::string linear;
    if (LinearForm(pattern, linear)) {
        // Rejection by RE2 is an expected outcome here, so it isn't logged. Only the span of the
        // whole match is ever asked for, so groups need not capture. The memory cap is 32 << 20 =
        // 33554432 bytes.
        RE2::Options options;
        options.set_log_errors(false);
        options.set_never_capture(true);
        options.set_max_mem(32 << 20);
        auto re = std::make_unique<re2::RE2>(linear, options);
        // LinearForm doesn't check syntax: what RE2 itself refuses, such as a possessive "a++",
        // also moves on to PCRE2 below. An error is therefore reported only when PCRE2 refuses the
        // pattern too.
        if (re->ok()) {
            linear_ = std::move(re);
            return;
        }
    }
    int err = 0;
    PCRE2_SIZE offset = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
    if (!code) {
        // The offset counts bytes in the rewritten pattern, so each backslash added before that
        // point shifts it by one from the caller's source.
        error_ = ErrorText(err) + " at offset " + std::to_string(offset);
        return;
    }
    // The limits live in this context and take effect only because it is passed to every
    // pcre2_match call. The match limit comes from the caller; the depth limit is fixed.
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

// The source's raw pointers are cleared because its destructor still runs and would free them a
// second time. The source is left with ok() false.
Regex::Regex(Regex&& o) noexcept
    : linear_(std::move(o.linear_)), code_(o.code_), match_(o.match_), error_(std::move(o.error_)) {
    o.code_ = nullptr;
    o.match_ = nullptr;
}

Regex& Regex::operator=(Regex&& o) noexcept {
    // The old code and context are freed before the new ones are taken; on self-assignment that
    // would free the very objects being kept.
    if (this != &o) {
        if (match_)
            pcre2_match_context_free(static_cast<pcre2_match_context*>(match_));
        if (code_)
            pcre2_code_free(static_cast<pcre2_code*>(code_));
        linear_ = std::move(o.linear_);
        code_ = o.code_;
        match_ = o.match_;
        error_ = std::move(o.error_);
        o.code_ = nullptr;
        o.match_ = nullptr;
    }
    return *this;
}

namespace {

// The subject as far as it is searched: at most the budget, cut at a character's start.
std::string_view Searched(std::string_view subject, bool& truncated) {
    truncated = subject.size() > Budgets::kMatchedTextBytes;
    if (!truncated)
        return subject;
    // Reading subject[end] is in range because the subject is longer than the budget. While the
    // first byte left out is a continuation byte the cut moves back, so a character straddling the
    // budget is dropped whole.
    size_t end = Budgets::kMatchedTextBytes;
    while (end > 0 && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
        --end;
    return subject.substr(0, end);
}

} // namespace

Regex::Result Regex::FindAll(std::string_view whole) const {
    if (!linear_)
        return FindAllBacktracking(whole);
    Result out;
    const std::string_view subject = Searched(whole, out.truncated);
    const re2::StringPiece text(subject.data(), subject.size());
    size_t at = 0;
    re2::StringPiece m;
    // The end position itself is still tried, and the limit on matches is tested before each
    // search, so tooMany means the search stopped at the limit, not that a further match was seen.
    while (at <= subject.size()) {
        if (out.matches.size() >= Budgets::kMatchesPerPattern) {
            out.tooMany = true;
            break;
        }
        // The whole text is passed with a start offset, not a shortened view, so "^" keeps meaning
        // the start of the text on later rounds.
        if (!linear_->Match(text, at, subject.size(), RE2::UNANCHORED, &m, 1))
            break;
        // The match points into the subject's own bytes, so the pointer difference is its offset.
        // For "a*" on "baa" the empty match at 0 is skipped, then 1 to 3 is recorded, and the
        // empty match at 3 ends the loop.
        const size_t begin = size_t(m.data() - subject.data()), end = begin + m.size();
        if (end > begin) {
            out.matches.push_back({begin, end});
            at = end;
        } else { // empty: move on by one character
            if (begin >= subject.size())
                break;
            at = NextCharacter(subject, begin);
        }
    }
    return out;
}

Regex::Result Regex::FindAllBacktracking(std::string_view whole) const {
    Result out;
    if (!code_) {
        out.error = error_;
        return out;
    }
    const std::string_view subject = Searched(whole, out.truncated);
    auto* code = static_cast<pcre2_code*>(code_);
    // One block of match data serves all rounds. The loop is left only by its condition or by
    // break, so the free after it is reached.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const auto started = std::chrono::steady_clock::now();
    size_t at = 0;
    while (at <= subject.size()) {
        if (out.matches.size() >= Budgets::kMatchesPerPattern) {
            out.tooMany = true;
            break;
        }
        // The clock is read only between calls; the length of a single call is held down by the
        // match and depth limits instead.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
            Budgets::kBacktrackingMatchSeconds) {
            out.timedOut = true;
            break;
        }
        // The subject was checked once as a whole; later starts are at character boundaries.
        const uint32_t options = at == 0 ? 0 : PCRE2_NO_UTF_CHECK;
        const int rc = pcre2_match(code, s, subject.size(), at, options, data,
                                   static_cast<pcre2_match_context*>(match_));
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
            // Give up the stretch up to the next blank and go on after it: what lies beyond is still found.
            ++out.limitHits;
            // If the limit is hit at 0 in "aaaa bbb", the blank is at 4 and the search resumes at
            // 5. Blanks are single bytes, so the new start is a character boundary, as
            // PCRE2_NO_UTF_CHECK requires.
            size_t next = subject.find_first_of(" \t\r\n", at);
            if (next == std::string_view::npos)
                break;
            at = next + 1;
            continue;
        }
        // Other failures, such as a subject that isn't valid UTF-8, end the search; matches found
        // before are kept next to the error.
        if (rc < 0) {
            out.error = ErrorText(rc);
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        const size_t begin = ov[0], end = ov[1];
        if (end > begin && begin >= at) {
            out.matches.push_back({begin, end});
            at = end;
        } else { // empty (or reversed by \K): move on by one character
            // Taking the later of the two positions keeps the search from falling back behind its
            // own start when \K has moved the reported bounds.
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
