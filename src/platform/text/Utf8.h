#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace Tovrel::Senvale::Platform::Utf8 {

inline constexpr char32_t ReplacementCharacter = 0xFFFD;

// Decodes UTF-8; every byte that does not begin a well-formed sequence (stray continuation bytes, overlong
// forms, surrogates, code points above U+10FFFF, cut-off sequences) becomes one U+FFFD, so any byte string
// gives a text and good characters around a bad byte survive.
std::u32string Decode(std::string_view bytes);

// The UTF-8 of one code point (callers pass valid ones; anything else is written as U+FFFD).
void Append(std::string& out, char32_t cp);
std::string Encode(std::u32string_view text);

// The text with invalid bytes replaced (a copy only when something was wrong).
std::string Sanitize(std::string_view bytes);

// Code units of a code point in UTF-16 (2 above the Basic Multilingual Plane).
inline int Utf16Units(char32_t cp) {
    return cp > 0xFFFF ? 2 : 1;
}

} // namespace Tovrel::Senvale::Platform::Utf8
