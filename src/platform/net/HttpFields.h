#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace Tovrel::Senvale::Platform::HttpFields {

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate), universal time.
std::string HttpDate(time_t t);
// IMF-fixdate, the form clients send back; false for anything else, also for fields out of range.
bool ParseHttpDate(const std::string& text, time_t& out);

enum class RangeKind { None, Single, Unsatisfiable };
// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" over a body of size bytes: first and last byte,
// both within the body. Several ranges or another unit give None (served whole, which a client must
// accept).
RangeKind ParseRange(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last);

// The reason phrase of a status code, as a status line carries it: "Not Found" for 404; for a code it does
// not know, the class of the code ("Client Error", "Server Error").
const char* ReasonPhrase(long code);

} // namespace Tovrel::Senvale::Platform::HttpFields
