#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace Tovrel::Senvale {

// A span of time written as timeline text: [-][d.]hh:mm[:ss[.fffffff]] or a whole number of days,
// with blanks around it. Kept in ticks of 100 ns, so seven fraction digits are exact.
class Duration {
public:
    static constexpr std::int64_t TicksPerMillisecond = 10000;

    // Absent text: MissingValueError. Another form: FormatError. A part out of range
    // (hours from 24, minutes or seconds from 60, more than seven fraction digits, too many days):
    // OutOfRangeError.
    static Duration Parse(const std::optional<std::string>& text);

    std::int64_t Ticks() const { return ticks_; }
    double TotalMilliseconds() const { return static_cast<double>(ticks_) / TicksPerMillisecond; }

private:
    explicit Duration(std::int64_t ticks) : ticks_(ticks) {}
    std::int64_t ticks_;
};

} // namespace Tovrel::Senvale
