#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tovrel::Senvale::Platform {

// A regular expression over UTF-8 text (PCRE2 in UTF and UCP modes: \w, \d and character classes mean
// letters and digits of any script). Matching is bounded: a pattern that would backtrack without end
// stops at the match limit instead of hanging.
class Regex {
public:
    struct Match {
        size_t begin = 0, end = 0; // byte offsets into the subject
    };
    struct Result {
        std::vector<Match> matches;
        bool limitHit = false; // matching stopped early at the match or depth limit
        std::string error;     // PCRE2's words when matching failed otherwise
    };

    static constexpr unsigned DefaultMatchLimit = 1'000'000;
    static constexpr unsigned DefaultDepthLimit = 10'000;
    static constexpr size_t MaxMatches = 100'000;

    // Compiles the pattern (case-sensitive, no options beyond UTF and UCP). A hyphen right after a class
    // escape inside brackets ("[\w- ]") is a literal hyphen, as most dialects read it. An invalid pattern
    // gives an empty Regex whose error() says why.
    explicit Regex(std::string_view pattern, unsigned matchLimit = DefaultMatchLimit);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool ok() const { return code_ != nullptr; }
    const std::string& error() const { return error_; }

    // All matches, left to right and not overlapping. The subject must be valid UTF-8 (a shown text always
    // is); an empty match moves on by one character.
    Result FindAll(std::string_view subject) const;

private:
    void* code_ = nullptr;  // pcre2_code_8
    void* match_ = nullptr; // pcre2_match_context_8
    std::string error_;
};

} // namespace Tovrel::Senvale::Platform
