#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace Tovrel::Senvale::Platform {

// A regular expression over UTF-8 text, where \w, \d and \s mean letters (with combining marks and
// connector punctuation), digits and blanks of any script. Matching takes time linear in the text: the
// pattern runs on an automaton (RE2) with those classes written out. A pattern only a backtracking engine
// can take (back references, look-around, \b) runs on PCRE2 in UTF and UCP modes, bounded: a start that
// backtracks past the match limit gives up the stretch up to the next blank and matching goes on after it,
// and the whole search stops at a time budget.
class Regex {
public:
    struct Match {
        size_t begin = 0, end = 0; // byte offsets into the subject
    };
    struct Result {
        std::vector<Match> matches;
        size_t limitHits = 0;   // stretches given up at the match or depth limit (backtracking only)
        bool timedOut = false;  // the backtracking search stopped at its time budget
        bool truncated = false; // the subject was longer than Budgets::kMatchedTextBytes: the rest unsearched
        bool tooMany = false;   // Budgets::kMatchesPerPattern matches found: later ones left out
        std::string error;      // the engine's words when matching failed otherwise
    };

    static constexpr unsigned DefaultMatchLimit = 100'000;
    static constexpr unsigned DefaultDepthLimit = 10'000;

    // Compiles the pattern (case-sensitive, no options beyond UTF and UCP). A hyphen right after a class
    // escape inside brackets ("[\w- ]") is a literal hyphen, as most dialects read it. An invalid pattern
    // gives an empty Regex whose error() says why.
    explicit Regex(std::string_view pattern, unsigned matchLimit = DefaultMatchLimit);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Whether matching is linear in the text (false: the bounded backtracking engine runs it).
    bool Linear() const { return linear_ != nullptr; }
    bool ok() const { return linear_ || code_; }
    const std::string& error() const { return error_; }

    // All matches, left to right and not overlapping. The subject must be valid UTF-8 (a shown text always
    // is); an empty match moves on by one character.
    Result FindAll(std::string_view subject) const;

private:
    Result FindAllBacktracking(std::string_view subject) const;

    std::unique_ptr<re2::RE2> linear_;
    void* code_ = nullptr;  // pcre2_code_8
    void* match_ = nullptr; // pcre2_match_context_8
    std::string error_;
};

} // namespace Tovrel::Senvale::Platform
