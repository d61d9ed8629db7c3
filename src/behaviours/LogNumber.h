#pragma once
#include <charconv>
#include <string>

// The shortest text that reads back as the same float (1, 0.95, 1e-05), as the log shows numbers.
inline std::string LogNumber(float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}
