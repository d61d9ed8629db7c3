/*
 * Reads duration text in two stages: Parse walks it left to right with a Reader, which trims the
 * blanks and hands out separators and numbers, and only then checks the parts against their ranges
 * and adds them up in ticks. Errors of form therefore win over errors of range: 25:xx is a
 * FormatError, 25:00 an OutOfRangeError. The Reader keeps the whole text so that both messages can
 * quote it.
 */
#include "core/Duration.h"

#include <limits>

#include "platform/base/Errors.h"

namespace Tovrel::Senvale {

using Platform::FormatError;
using Platform::MissingValueError;
using Platform::OutOfRangeError;

namespace {

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerMinute = 60 * TicksPerSecond;
constexpr std::int64_t TicksPerHour = 60 * TicksPerMinute;
constexpr std::int64_t TicksPerDay = 24 * TicksPerHour;
// This is 10675199 whole days. A day count at the limit can still overflow once hours are added,
// which the last check in Parse catches.
constexpr std::uint64_t MaxDays = std::numeric_limits<std::int64_t>::max() / TicksPerDay;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Holds a reference to the text, so the string must outlive the reader.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {
        size_t b = 0, e = text.size();
        while (b < e && IsBlank(text[b]))
            ++b;
        while (e > b && IsBlank(text[e - 1]))
            --e;
        pos_ = b;
        end_ = e;
    }

    bool AtEnd() const { return pos_ == end_; }
    bool Take(char c) {
        if (pos_ < end_ && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A run of digits; its value is capped so that a long run reads as out of range, not as garbage.
    std::uint64_t Number(size_t* digits = nullptr) {
        size_t start = pos_;
        std::uint64_t value = 0;
        while (pos_ < end_ && IsDigit(text_[pos_])) {
            // The last step taken gives less than 2^60 * 10, which fits in 64 bits, and a capped
            // value stays at 2^60 or more, far above the limit of each part.
            if (value < (1ull << 60))
                value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
            ++pos_;
        }
        if (pos_ == start)
            Fail();
        if (digits)
            *digits = pos_ - start;
        return value;
    }
    [[noreturn]] void Fail() const {
        throw FormatError("'" + text_ + "' is not a duration ([-][d.]hh:mm[:ss[.fffffff]])");
    }
    [[noreturn]] void Overflow() const {
        throw OutOfRangeError("'" + text_ +
                              "' is not a duration: a part is out of range or has too many digits");
    }

private:
    const std::string& text_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

} // namespace

Duration Duration::Parse(const std::optional<std::string>& text) {
    if (!text)
        throw MissingValueError("No duration text given");
    Reader r(*text);
    const bool negative = r.Take('-');

    std::uint64_t days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
    size_t fractionDigits = 0;
    std::uint64_t first = r.Number();
    // A lone number counts days: 5 is five days, while 00:05 is five minutes.
    if (r.AtEnd()) {
        days = first;
    } else {
        if (r.Take('.')) {
            days = first;
            hours = r.Number();
        } else {
            hours = first;
        }
        if (!r.Take(':'))
            r.Fail();
        minutes = r.Number();
        if (r.Take(':')) {
            seconds = r.Number();
            if (r.Take('.'))
                fraction = r.Number(&fractionDigits);
        }
        if (!r.AtEnd())
            r.Fail();
    }
    if (days > MaxDays || hours > 23 || minutes > 59 || seconds > 59 || fractionDigits > 7)
        r.Overflow();
    // Scales the fraction to ticks: .5 has one digit, so 5 becomes 5000000, half a second.
    for (size_t i = fractionDigits; i < 7; ++i)
        fraction *= 10;

    // Below 2^63 by the checks above except at the far end of the day range.
    unsigned __int128 total = static_cast<unsigned __int128>(days) * TicksPerDay + hours * TicksPerHour +
                              minutes * TicksPerMinute + seconds * TicksPerSecond + fraction;
    if (total > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        r.Overflow();
    auto ticks = static_cast<std::int64_t>(total);
    // The total is at most 2^63 - 1 here, so negating it cannot overflow.
    return Duration(negative ? -ticks : ticks);
}

} // namespace Tovrel::Senvale
