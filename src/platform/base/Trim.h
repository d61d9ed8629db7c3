#pragma once
#include <string>
#include <string_view>

namespace Tovrel::Senvale::Platform {

// Blanks as the C locale's isspace counts them.
inline constexpr std::string_view kAsciiBlanks = " \t\n\v\f\r";
// The optional white space around HTTP header values: spaces and tabs only.
inline constexpr std::string_view kHttpBlanks = " \t";

// text without the leading and trailing characters of `blanks`.
inline std::string Trim(std::string_view text, std::string_view blanks = kAsciiBlanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

} // namespace Tovrel::Senvale::Platform
