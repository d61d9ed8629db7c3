/*
 * Checks how OpenCameraSource turns a text into a source: a still image, a numbered image pattern
 * or a video, with options after a question mark, or a null result and an error text. Sources that
 * open are drained through ReadIndices, which compares the numbers drawn in the pictures with the
 * expected order and collects their times. The remaining tests format patterns directly through
 * FileFor and go through texts that must be refused.
 */
#include <fstream>
#include <gtest/gtest.h>

#include <cctype>
#include <opencv2/imgcodecs.hpp>

#include "platform/ar/CameraSource.h"
#include "platform/ar/ImageSequenceCameraSource.h"
#include "platform/ar/StillImageCameraSource.h"
#include "platform/media/TestVideos.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using Platform::CameraFrame;
using Platform::OpenCameraSource;

namespace {

// Stops at the first failed read or after max pictures, so a max above the expected count also
// proves that the source ends. The frame index must run 0, 1, 2 and on without a gap even when a
// looping source shows earlier pictures again; the returned numbers are those drawn in the pixels.
std::vector<int> ReadIndices(Platform::CameraSource& source, int max, std::vector<double>* times = nullptr) {
    std::vector<int> shown;
    CameraFrame frame;
    for (int i = 0; i < max && source.Read(frame); ++i) {
        EXPECT_EQ(frame.index, i);
        EXPECT_EQ(frame.image.type(), CV_8UC3);
        shown.push_back(FrameIndexOf(frame.image));
        if (times)
            times->push_back(frame.time);
    }
    return shown;
}

TEST(CameraSourceTest, StillImageRepeatsAtTheGivenRate) {
    TempDir dir;
    std::string path = dir.File("still.png");
    ASSERT_TRUE(cv::imwrite(path, IndexedFrame(9)));

    std::string error;
    auto source = OpenCameraSource(path + "?fps=15&frames=4", error);
    ASSERT_TRUE(source) << error;
    EXPECT_DOUBLE_EQ(source->FramesPerSecond(), 15);
    EXPECT_EQ(source->FrameSize(), cv::Size(160, 96));
    EXPECT_FALSE(source->IsLive());
    std::vector<double> times;
    // Ten reads are tried, but frames=4 ends the source after four. The last has time 3/15 = 0.2
    // s, counted from 0.
    EXPECT_EQ(ReadIndices(*source, 10, &times), (std::vector<int>{9, 9, 9, 9}));
    EXPECT_DOUBLE_EQ(times[3], 3 / 15.0);

    // Without options the rate is 30 and no picture count is set.
    auto endless = OpenCameraSource(path, error);
    ASSERT_TRUE(endless) << error;
    EXPECT_DOUBLE_EQ(endless->FramesPerSecond(), 30);
    CameraFrame a, b;
    ASSERT_TRUE(endless->Read(a));
    a.image.setTo(cv::Scalar(0, 0, 255)); // drawing on one frame leaves the next one alone
    ASSERT_TRUE(endless->Read(b));
    EXPECT_EQ(FrameIndexOf(b.image), 9);
}

TEST(CameraSourceTest, ImagePatternReadsNumberedFilesUntilOneIsMissing) {
    TempDir dir;
    for (int n = 1; n <= 5; ++n) // numbered from 1, as many tools do
        ASSERT_TRUE(cv::imwrite(dir.File(cv::format("f%03d.png", n)), IndexedFrame(100 + n)));
    ASSERT_TRUE(cv::imwrite(dir.File("f007.png"), IndexedFrame(107))); // after a gap: not reached

    std::string error;
    auto source = OpenCameraSource(dir.File("f%03d.png"), error);
    ASSERT_TRUE(source) << error;
    // Number 6 is missing, so the source ends at 105 and never gets to file 7. A gap counts as the
    // end, hence the empty error text.
    EXPECT_EQ(ReadIndices(*source, 20), (std::vector<int>{101, 102, 103, 104, 105}));
    EXPECT_EQ(source->Error(), "");

    // The loop goes back to number 1, where the files begin, not to 0. Time does not restart with
    // it: the seventh picture has index 6 and, at 10 a second, time 0.6.
    auto looping = OpenCameraSource(dir.File("f%03d.png") + "?loop=1&fps=10", error);
    ASSERT_TRUE(looping) << error;
    std::vector<double> times;
    EXPECT_EQ(ReadIndices(*looping, 7, &times), (std::vector<int>{101, 102, 103, 104, 105, 101, 102}));
    EXPECT_DOUBLE_EQ(times[6], 0.6);
}

TEST(CameraSourceTest, ImagePatternStopsWithAnErrorOnAPictureOfAnotherSize) {
    TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.File("0.png"), IndexedFrame(1)));
    ASSERT_TRUE(cv::imwrite(dir.File("1.png"), IndexedFrame(2, {80, 48})));
    std::string error;
    auto source = OpenCameraSource(dir.File("%d.png"), error);
    // Opening succeeds, because the odd size only shows once the second file is read. That read
    // then fails and leaves the reason in Error().
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(ReadIndices(*source, 5), (std::vector<int>{1}));
    EXPECT_NE(source->Error().find("1.png is 80x48"), std::string::npos) << source->Error();
}

// One pattern and number with the file name they should give.
struct PatternCase {
    const char* pattern;
    int number;
    const char* expected; // "" when the pattern is refused
};

class ImagePatternTest : public ::testing::TestWithParam<PatternCase> {};

// A pattern may hold one %d, with an optional width, and %% for a plain percent sign. In a
// printf-style call anything else would treat the number as something it is not, such as an
// address.
TEST_P(ImagePatternTest, FormatsOnlyASingleNumber) {
    EXPECT_EQ(Platform::ImageSequenceCameraSource::FileFor(GetParam().pattern, GetParam().number),
              GetParam().expected);
}

// The width is a minimum: %3d pads 5 with two spaces, while %05d leaves all six digits of 123456.
// Text, a second number, %n, an enormous width and a lone trailing percent sign each give an empty
// name.
INSTANTIATE_TEST_SUITE_P(Cases, ImagePatternTest,
                         ::testing::Values(PatternCase{"frames/%04d.png", 7, "frames/0007.png"},
                                           PatternCase{"%d.jpg", 123, "123.jpg"},
                                           PatternCase{"%3d.png", 5, "  5.png"},
                                           PatternCase{"100%%/%02d.png", 3, "100%/03.png"},
                                           PatternCase{"%05d.png", 123456, "123456.png"},
                                           PatternCase{"%s.png", 1, ""}, PatternCase{"%d_%d.png", 1, ""},
                                           PatternCase{"%n.png", 1, ""}, PatternCase{"%999999d.png", 1, ""},
                                           PatternCase{"plain.png%", 1, ""}),
                         [](const auto& info) {
                             // The pattern with its punctuation spelled out, e.g. "frames_pct04d_png".
                             std::string name;
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (const char* c = info.param.pattern; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? std::string(1, *c)
                                         : *c == '%'                                  ? std::string("pct")
                                                                                      : std::string("_");
                             // Punctuation other than the percent sign collapses to an underscore,
                             // so the index keeps names distinct: "%d.jpg" becomes "pctd_jpg_1".
                             return name + "_" + std::to_string(info.index);
                         });

TEST(CameraSourceTest, VideoFileGivesEveryPictureThenEnds) {
    TempDir dir;
    std::string clip = MakeIndexedClip(dir, "cam.mp4", {.frames = 12, .fps = 24});
    std::string error;
    auto source = OpenCameraSource(clip, error);
    ASSERT_TRUE(source) << error;
    EXPECT_DOUBLE_EQ(source->FramesPerSecond(), 24);
    EXPECT_EQ(source->FrameSize(), cv::Size(160, 96));
    std::vector<int> expected(12);
    for (int i = 0; i < 12; ++i)
        expected[i] = i;
    // A hundred reads are allowed, so a picture lost or repeated at the end would show.
    EXPECT_EQ(ReadIndices(*source, 100), expected);
    EXPECT_EQ(source->Error(), "");
}

TEST(CameraSourceTest, LoopingVideoStartsAgainWithTimeRunningOn) {
    TempDir dir;
    std::string clip = MakeIndexedClip(dir, "cam.mp4", {.frames = 5, .fps = 10});
    std::string error;
    auto source = OpenCameraSource(clip + "?loop=1", error);
    ASSERT_TRUE(source) << error;
    std::vector<double> times;
    // Picture 0 of the second pass has time 0.5 s, not 0, because time follows the count of
    // pictures read.
    EXPECT_EQ(ReadIndices(*source, 12, &times), (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}));
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], i / 10.0, 1e-6);
}

struct BadSourceCase {
    const char* name;
    std::string spec; // "$" is replaced by a temporary folder
    const char* says;
};

class BadCameraSourceTest : public ::testing::TestWithParam<BadSourceCase> {};

// Replaces the folder mark, opens the text and expects no source. The error has to hold the case's
// phrase and, as a rule, the source's own name without its options.
TEST_P(BadCameraSourceTest, IsRefusedWithAnErrorNamingIt) {
    TempDir dir;
    std::string spec = GetParam().spec;
    if (auto at = spec.find('$'); at != std::string::npos)
        spec.replace(at, 1, dir.Path().string());
    // The file has to exist with unusable content, or the case would fail for a missing file
    // instead.
    if (spec.find("broken.mp4") != std::string::npos)
        std::ofstream(dir.File("broken.mp4")) << "not a video";
    std::string error;
    auto source = OpenCameraSource(spec, error);
    EXPECT_EQ(source, nullptr);
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
    // An empty text has no name to look for, and texts that start with "synthetic:" are checked by
    // their phrase alone. Where there is no question mark, substr takes the whole text.
    if (spec != "" && spec.rfind("synthetic:", 0) != 0) {
        EXPECT_NE(error.find(spec.substr(0, spec.find('?'))), std::string::npos) << error;
    }
}

// The option cases name a.png, which is never written, yet expect a complaint about the option:
// options are judged before the file is looked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCameraSourceTest,
    ::testing::Values(BadSourceCase{"Empty", "", "No camera source"}, BadSourceCase{"None", "none", "'none'"},
                      BadSourceCase{"Unknown", "$/nothing-here", "Unknown camera source"},
                      BadSourceCase{"MissingImage", "$/missing.png", "no such file"},
                      BadSourceCase{"BrokenVideo", "$/broken.mp4", "Cannot open video"},
                      BadSourceCase{"PatternWithoutFiles", "$/%04d.png", "no file matches"},
                      BadSourceCase{"PatternWithText", "$/%s.png", "exactly one %d"},
                      BadSourceCase{"MissingDevice", "/dev/video987", "no such device"},
                      BadSourceCase{"UnknownOption", "$/a.png?speed=2", "unknown option 'speed'"},
                      BadSourceCase{"OptionNotANumber", "$/a.png?fps=fast", "needs a number"},
                      BadSourceCase{"OptionWithoutValue", "$/a.png?fps", "not name=value"},
                      BadSourceCase{"SyntheticWithoutFile", "synthetic:$/none.json", "none.json"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
