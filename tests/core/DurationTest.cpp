/*
 * Pins down which texts Duration::Parse accepts, the exact tick count each gives, and which error
 * type a refused text raises. Two tables drive the tests: one pairs a text with its ticks, the
 * other pairs a text with the kind of refusal. Absent text is a third kind, separate from empty
 * text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/Duration.h"
#include "platform/base/Errors.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;

namespace {
// The larger units are built up from the tick constant in 64 bits, which the largest case,
// 10675199 days, needs.
constexpr std::int64_t Ms = Duration::TicksPerMillisecond;
constexpr std::int64_t Sec = 1000 * Ms;
constexpr std::int64_t Min = 60 * Sec;
constexpr std::int64_t Hour = 60 * Min;
constexpr std::int64_t Day = 24 * Hour;

struct Accepted {
    const char* text;
    std::int64_t ticks;
};

struct Refused {
    const char* text;
    // Format means the shape of the text is wrong; Overflow means the shape is right but a part or
    // the total is too large.
    enum { Format, Overflow } kind;
};
} // namespace

TEST(Duration, ReadsEveryAcceptedForm) {
    // A lone number counts days, two parts are hours and minutes, and a minus applies to the whole
    // value. One tick is the seventh decimal of a second, so "23:59:59.9999999" is one tick short
    // of a day.
    const Accepted cases[] = {
        {"00:00:05", 5 * Sec},
        {"00:01:02.5", 62 * Sec + 500 * Ms},
        {"00:00:00", 0},
        {"02:30", 2 * Hour + 30 * Min},
        {"1:2:3", Hour + 2 * Min + 3 * Sec},
        {"23:59:59.9999999", 24 * Hour - 1},
        {"00:00:00.1234567", 1234567},
        {"00:00:00.05", 50 * Ms},
        {"1.02:03:04", Day + 2 * Hour + 3 * Min + 4 * Sec},
        {"2.00:00", 2 * Day},
        {"3", 3 * Day},
        {"0", 0},
        {"-00:00:05", -5 * Sec},
        {"-1", -Day},
        {"  00:00:05  ", 5 * Sec},
        {"\t00:00:05\r\n", 5 * Sec},
        {"10675199", 10675199 * Day},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Duration::Parse(std::string(c.text)).Ticks(), c.ticks);
    }
    EXPECT_DOUBLE_EQ(Duration::Parse(std::string("00:00:05")).TotalMilliseconds(), 5000);
    EXPECT_DOUBLE_EQ(Duration::Parse(std::string("00:01:02.5")).TotalMilliseconds(), 62500);
}

TEST(Duration, RefusesOtherFormsAndOutOfRangeParts) {
    // "00:60" has a valid shape with minutes above 59, hence Overflow, while "1.2" is Format
    // because days before a dot need at least hours and minutes after it.
    const Refused cases[] = {
        {"", Refused::Format},
        {"   ", Refused::Format},
        {"abc", Refused::Format},
        {"00:00:05x", Refused::Format},
        {"00::05", Refused::Format},
        {"00:", Refused::Format},
        {":05", Refused::Format},
        {"5.", Refused::Format},
        {"1.2", Refused::Format},
        {".5", Refused::Format},
        {"00:00:05.", Refused::Format},
        {"00:05.5", Refused::Format}, // a fraction needs seconds
        {"1:2:3:4", Refused::Format},
        {"+00:00:05", Refused::Format},
        {"- 00:00:05", Refused::Format},
        {"00 :00", Refused::Format},
        {"00:00:05 5", Refused::Format},
        {"--1", Refused::Format},
        {"00:00:75", Refused::Overflow},
        {"00:60", Refused::Overflow},
        {"24:00", Refused::Overflow},
        {"1.24:00:00", Refused::Overflow},
        {"00:00:00.12345678", Refused::Overflow},
        {"10675200", Refused::Overflow},
        {"99999999999999999999999", Refused::Overflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.kind == Refused::Format)
            EXPECT_THROW(Duration::Parse(std::string(c.text)), FormatError);
        else
            EXPECT_THROW(Duration::Parse(std::string(c.text)), OutOfRangeError);
    }
}

// Empty text is a FormatError above; only nullopt raises MissingValueError.
TEST(Duration, AbsentTextIsAMissingArgument) {
    EXPECT_THROW(Duration::Parse(std::nullopt), MissingValueError);
}
