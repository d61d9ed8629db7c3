/*
 * Checks how command-line text becomes typed options and how bad text is refused. The tests climb
 * from single values (WholeNumber, Number, Size) through the generic CommandLine to the option
 * sets of the run, track and demo commands, and end with the mapping of exceptions to exit codes.
 * Refusals are expected as UsageError throughout, which RunGuarded turns into the bad-usage code.
 * The parsing tests build their argument arrays with Argv, whose pointers stay tied to the strings
 * they came from.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/cli/Args.h"
#include "app/cli/DemoOptions.h"
#include "app/cli/RunOptions.h"
#include "app/cli/TrackOptions.h"

using namespace Tovrel::Senvale::App;

namespace {

// The name becomes the suffix of the generated test, so it may hold only letters and digits and
// must be unique within its suite.
struct ValueCase {
    const char* name;
    const char* text;
    bool accepted;
};

class WholeNumberTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(WholeNumberTest, TakesOnlyAWholeNumberInRange) {
    if (GetParam().accepted) {
        EXPECT_NO_THROW(WholeNumber("--frames", GetParam().text, 0, 1000));
        return;
    }
    // Caught by hand because the message matters as well: it must name the option and quote the
    // refused text, which for the empty case means a bare pair of quotes.
    try {
        WholeNumber("--frames", GetParam().text, 0, 1000);
        ADD_FAILURE() << "accepted " << GetParam().text;
    } catch (const UsageError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("--frames"), std::string::npos) << what;
        EXPECT_NE(what.find(std::string("\"") + GetParam().text + "\""), std::string::npos) << what;
    }
}

// Both ends of the range 0 to 1000 are allowed, hence 1000 passes and 1001 fails. The overflow
// case is larger than any 64-bit integer and must be refused, not wrapped or clamped into range.
INSTANTIATE_TEST_SUITE_P(Cases, WholeNumberTest,
                         ::testing::Values(ValueCase{"Zero", "0", true}, ValueCase{"Top", "1000", true},
                                           ValueCase{"Negative", "-5", false},
                                           ValueCase{"TrailingText", "10x", false},
                                           ValueCase{"Fraction", "1.5", false}, ValueCase{"Empty", "", false},
                                           ValueCase{"LeadingBlank", " 5", false},
                                           ValueCase{"AboveTop", "1001", false},
                                           ValueCase{"Overflow", "99999999999999999999", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class NumberTest : public ::testing::TestWithParam<ValueCase> {};

// With these arguments the lower bound 0 is itself refused. The standard text-to-floating-point
// functions accept "nan" and "inf", so a successful conversion alone is not enough to accept a
// value.
TEST_P(NumberTest, TakesOnlyAFiniteNumberAboveZero) {
    if (GetParam().accepted)
        EXPECT_NO_THROW(Number("--fps", GetParam().text, 0, false));
    else
        EXPECT_THROW(Number("--fps", GetParam().text, 0, false), UsageError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTest,
    ::testing::Values(ValueCase{"Whole", "30", true}, ValueCase{"Fraction", "29.97", true},
                      ValueCase{"Zero", "0", false}, ValueCase{"Negative", "-1", false},
                      ValueCase{"NotANumber", "nan", false}, ValueCase{"Infinite", "inf", false},
                      ValueCase{"Text", "abc", false}, ValueCase{"TrailingText", "30fps", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Args, SizeTakesWidthByHeight) {
    EXPECT_EQ(Size("--screen", "720x1280"), (std::pair<int, int>{720, 1280}));
    // Read as width by height, "0x10" has a zero width. The last entry shows that the separator
    // must be a lower-case x.
    for (const char* bad : {"720", "0x10", "10x", "x10", "10x10x10", "-1x5", "10X10"})
        EXPECT_THROW(Size("--screen", bad), UsageError) << bad;
}

// The result points into the strings of args, so args must outlive it, and it has to be built
// again after each new assignment to args. No closing null pointer is added; the parsers go by the
// count passed with it.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return argv;
}

TEST(Args, CommandLineReadsValuesFlagsAndRefusesTheRest) {
    std::string file;
    bool flag = false;
    // The handlers write straight into the locals above, so the checks after Parse see what each
    // option delivered.
    CommandLine line("test", "A test command.",
                     {{"--file", "FILE", "a file", [&](const std::string& v) { file = v; }},
                      {"--flag", "", "a flag", [&](const std::string&) { flag = true; }}});
    std::vector<std::string> args = {"test", "--file", "a.txt", "--flag"};
    auto argv = Argv(args);
    EXPECT_TRUE(line.Parse(int(argv.size()), argv.data()));
    EXPECT_EQ(file, "a.txt");
    EXPECT_TRUE(flag);

    // The joined form with an equals sign must give the same result as two separate arguments.
    args = {"test", "--file=b.txt"};
    argv = Argv(args);
    EXPECT_TRUE(line.Parse(int(argv.size()), argv.data()));
    EXPECT_EQ(file, "b.txt");

    // In order: a missing value, an unknown option, a stray word, and a value given to an option
    // that takes none.
    for (std::vector<std::string> bad : {std::vector<std::string>{"test", "--file"},
                                         {"test", "--nope"},
                                         {"test", "stray"},
                                         {"test", "--flag=1"}}) {
        argv = Argv(bad);
        EXPECT_THROW(line.Parse(int(argv.size()), argv.data()), UsageError) << bad.back();
    }

    testing::internal::CaptureStdout();
    args = {"test", "-h"};
    argv = Argv(args);
    // False without an exception means that help was printed and there is nothing left to run.
    EXPECT_FALSE(line.Parse(int(argv.size()), argv.data()));
    std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_NE(usage.find("--file FILE"), std::string::npos) << usage;
    EXPECT_NE(usage.find("a flag"), std::string::npos) << usage;
}

TEST(Args, RunRefusesUnknownPermissionsAndConflictingLimits) {
    EXPECT_EQ(PermissionList("--grant", "camera,storage").size(), 2u);
    EXPECT_THROW(PermissionList("--grant", "camera,location"), UsageError);
    RunOptions o;
    // A run is limited by frames or by seconds, and giving both is an error even though each is
    // valid alone.
    std::vector<std::string> args = {"run", "--frames", "5", "--seconds", "1"};
    auto argv = Argv(args);
    EXPECT_THROW(ParseRunOptions(int(argv.size()), argv.data(), o), UsageError);
    RunOptions timed;
    args = {"run", "--seconds", "2", "--fps", "25"};
    argv = Argv(args);
    ASSERT_TRUE(ParseRunOptions(int(argv.size()), argv.data(), timed));
    // The time limit is converted with the chosen rate: 2 s at 25 frames per second is 50 frames.
    EXPECT_EQ(timed.FrameLimit(), 50);
}

TEST(Args, TrackAndDemoReadTheirOptionsAndRefuseMisuse) {
    TrackOptions track;
    std::vector<std::string> args = {
        "track",    "--camera", "still.png",     "--target", "a=a.png",
        "--frames", "3",        "--found-after", "2",        "--detect-every-frame"};
    auto argv = Argv(args);
    ASSERT_TRUE(ParseTrackOptions(int(argv.size()), argv.data(), track));
    ASSERT_EQ(track.targets.size(), 1u);
    EXPECT_EQ(track.targets[0].second, "a.png");
    EXPECT_EQ(track.frames, 3);
    EXPECT_EQ(track.settings.foundAfterFrames, 2);
    // The option is phrased the other way round from the setting: detecting in every frame
    // switches tracking between detections off.
    EXPECT_FALSE(track.settings.trackBetweenDetections);
    // Each list breaks one rule: no camera, no target, a target with an empty name, and both
    // limits at once.
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"track", "--target", "a=a.png"},
          {"track", "--camera", "x.png"},
          {"track", "--camera", "x.png", "--target", "=a.png"},
          {"track", "--camera", "x", "--targets", "d", "--frames", "1", "--seconds", "1"}}) {
        // A fresh object for each case keeps values from an earlier parse out of the next one.
        TrackOptions o;
        argv = Argv(bad);
        EXPECT_THROW(ParseTrackOptions(int(argv.size()), argv.data(), o), UsageError) << bad.back();
    }

    DemoOptions demo;
    args = {"demo", "--seconds", "4", "--window", "--out-dir", "o"};
    argv = Argv(args);
    ASSERT_TRUE(ParseDemoOptions(int(argv.size()), argv.data(), demo));
    EXPECT_EQ(demo.seconds, 4);
    EXPECT_TRUE(demo.window);
    EXPECT_EQ(demo.outDir, "o");
    EXPECT_TRUE(demo.work.empty());
    DemoOptions refused;
    args = {"demo", "--seconds", "0"};
    argv = Argv(args);
    EXPECT_THROW(ParseDemoOptions(int(argv.size()), argv.data(), refused), UsageError);
}

TEST(Args, RunGuardedTurnsThrowsIntoExitCodes) {
    testing::internal::CaptureStderr();
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_EQ(RunGuarded("x", []() -> int { throw UsageError("bad"); }), ExitCode::BadUsage);
    EXPECT_EQ(RunGuarded("x", []() -> int { throw std::runtime_error("broke"); }), ExitCode::Failure);
    EXPECT_EQ(RunGuarded("x", [] { return 0; }), ExitCode::Ok);
    // An exact match, so it also proves that the successful call wrote nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "senvale x: bad\nsenvale x: broke\n");
}

} // namespace
