/*
 * Records small films and stills and reads them back to check what was stored. The film tests
 * follow one path: Open() with options, a picture or sound written per step, then Finish(), after
 * which VideoDecoder reads the file. IndexedFrame(i) paints a number that FrameIndexOf() finds
 * again after encoding, so order and content can be checked without comparing pixels. PNG pictures
 * are lossless and are compared exactly. Failure tests expect false or an empty result, a logged
 * error and no file left in the temporary folder.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/capture/PngWriter.h"
#include "platform/media/TestVideos.h"
#include "platform/media/VideoDecoder.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using Platform::Mp4Writer;

namespace {

// An audio rate of 0 also sets the channels to 0 and gives a film without sound; another rate
// gives one channel. Tests that need something else change the returned options.
Mp4Writer::Options Small(int audioRate = 0) {
    Mp4Writer::Options o;
    o.width = 160;
    o.height = 96;
    o.fps = 25;
    o.audioSampleRate = audioRate;
    o.audioChannels = audioRate ? 1 : 0;
    return o;
}

TEST(Mp4WriterTest, FinishedFileAppearsUnderItsNameOnly) {
    TempDir dir;
    std::string path = dir.File("rec.mp4");
    Mp4Writer w;
    ASSERT_TRUE(w.Open(path, Small()));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(w.WriteVideoFrame(IndexedFrame(i)));
    EXPECT_FALSE(std::filesystem::exists(path)) << "visible before it is finished";
    // Kept as a copy, because the name is needed again after Finish() to check that the temporary
    // file is gone.
    const std::string temp = w.TemporaryPath();
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_TRUE(Platform::IsWholeFileTemporary(std::filesystem::path(temp).filename().string())) << temp;
    ASSERT_TRUE(w.Finish());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(w.FramesWritten(), 10);

    Platform::VideoDecoder d;
    ASSERT_TRUE(d.Open(path)) << d.Error();
    // Ten pictures at 25 a second last 0.4 seconds.
    EXPECT_NEAR(d.Length(), 10 / 25.0, 1e-6);
    EXPECT_DOUBLE_EQ(d.FramesPerSecond(), 25.0);
    Platform::DecodedFrame f;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(d.ReadNext(f));
        EXPECT_EQ(FrameIndexOf(f.image), i);
    }
}

TEST(Mp4WriterTest, SoundTrackHoldsWhatWasWritten) {
    TempDir dir;
    std::string path = dir.File("sound.mp4");
    Mp4Writer w;
    ASSERT_TRUE(w.Open(path, Small(44100)));
    // One video frame's worth of sound: 44100 / 25 = 1764 samples, so sound and pictures advance
    // together.
    std::vector<float> tone(44100 / 25);
    for (int i = 0; i < 25; ++i) {
        // The phase counts samples from the start of the film, so the tone runs on from one chunk
        // to the next.
        for (size_t s = 0; s < tone.size(); ++s)
            tone[s] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 300 * (i * tone.size() + s) / 44100.0));
        ASSERT_TRUE(w.WriteVideoFrame(IndexedFrame(i)));
        ASSERT_TRUE(w.WriteAudio(tone.data(), tone.size()));
    }
    ASSERT_TRUE(w.Finish());

    Platform::VideoDecoder d(Platform::VideoDecoder::Options{.audioSampleRate = 44100, .audioChannels = 1});
    ASSERT_TRUE(d.Open(path)) << d.Error();
    ASSERT_TRUE(d.HasAudio());
    std::vector<float> pcm;
    // Reads 4410 samples, 0.1 seconds from the middle of the film. That is 30 periods of 300 Hz,
    // enough to contain the tone's peak.
    ASSERT_TRUE(d.ReadAudio(0.2, 4410, pcm));
    double peak = 0;
    for (float s : pcm)
        peak = std::max(peak, static_cast<double>(std::abs(s)));
    EXPECT_NEAR(peak, 0.4, 0.08);
}

TEST(Mp4WriterTest, PicturesOfAnotherSizeAreScaledAndOddSizesRoundedDown) {
    TempDir dir;
    std::string path = dir.File("odd.mp4");
    Mp4Writer::Options o = Small();
    o.width = 161;
    o.height = 97;
    Mp4Writer w;
    ASSERT_TRUE(w.Open(path, o));
    EXPECT_EQ(w.Width(), 160);
    EXPECT_EQ(w.Height(), 96);
    cv::Mat bgra;
    // Twice the file's size and with a fourth channel, so the writer has to both scale it and drop
    // the alpha; the number must still be readable.
    cv::cvtColor(IndexedFrame(5, {320, 192}), bgra, cv::COLOR_BGR2BGRA);
    ASSERT_TRUE(w.WriteVideoFrame(bgra));
    ASSERT_TRUE(w.Finish());
    Platform::VideoDecoder d;
    ASSERT_TRUE(d.Open(path)) << d.Error();
    EXPECT_EQ(d.FrameSize(), cv::Size(160, 96));
    EXPECT_EQ(FrameIndexOf(d.FrameAt(0)->image), 5);
}

TEST(Mp4WriterTest, AbortAndDestructionLeaveNoFile) {
    TempDir dir;
    std::string a = dir.File("a.mp4"), b = dir.File("b.mp4");
    {
        Mp4Writer w;
        ASSERT_TRUE(w.Open(a, Small()));
        ASSERT_TRUE(w.WriteVideoFrame(IndexedFrame(1)));
        w.Abort();
        // This writer is neither finished nor aborted. Its destructor runs at the end of the
        // block, so the folder must be looked at only after it.
        Mp4Writer w2;
        ASSERT_TRUE(w2.Open(b, Small()));
        ASSERT_TRUE(w2.WriteVideoFrame(IndexedFrame(1)));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(Mp4WriterTest, MisuseIsLoggedAndAnsweredFalse) {
    TempDir dir;
    // Has to exist before the first misuse, or the errors counted at the end would be incomplete.
    Platform::LogCapture log;
    Mp4Writer w;
    EXPECT_FALSE(w.WriteVideoFrame(IndexedFrame(0)));
    EXPECT_FALSE(w.Finish());

    Mp4Writer::Options bad = Small();
    bad.width = 0;
    EXPECT_FALSE(w.Open(dir.File("zero.mp4"), bad));
    EXPECT_FALSE(w.Open(dir.File("no/such/folder/x.mp4"), Small()));

    ASSERT_TRUE(w.Open(dir.File("silent.mp4"), Small()));
    float sample = 0;
    EXPECT_FALSE(w.WriteAudio(&sample, 1)) << "no sound track was asked for";
    ASSERT_TRUE(w.Open(dir.File("none.mp4"), Small()));
    EXPECT_FALSE(w.Finish()) << "a recording without pictures";
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.mp4")));

    ASSERT_TRUE(w.Open(dir.File("grey.mp4"), Small()));
    // The size fits the file, so only the floating-point type can be the reason for the refusal.
    // The failed picture also closes the recording.
    EXPECT_FALSE(w.WriteVideoFrame(cv::Mat(96, 160, CV_32FC3)));
    EXPECT_FALSE(w.IsOpen());

    // Seven calls above answer false, and at least six errors must have been logged.
    EXPECT_GE(log.Errors().size(), 6u);
    EXPECT_TRUE(log.ContainsPart("no/such/folder/x.mp4"));
}

TEST(PngWriterTest, WritesWholeFilesThatReadBackExactly) {
    TempDir dir;
    std::string path = dir.File("shot.png");
    cv::Mat image = IndexedFrame(77);
    ASSERT_TRUE(Platform::PngWriter::Write(path, image));
    // Without IMREAD_UNCHANGED OpenCV converts to 8-bit BGR, which would hide a lost alpha channel
    // or depth.
    cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(back.empty());
    // The largest difference of any channel; 0 means the pictures are equal.
    EXPECT_EQ(cv::norm(image, back, cv::NORM_INF), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary is left";

    cv::Mat bgra(8, 8, CV_8UC4, cv::Scalar(1, 2, 3, 128));
    ASSERT_TRUE(Platform::PngWriter::Write(path, bgra)); // over the old one
    // Four channels show that the new picture replaced the three-channel one.
    EXPECT_EQ(cv::imread(path, cv::IMREAD_UNCHANGED).channels(), 4);
}

// Pictures are deflated in strips that are joined into one stream: every shape must read back exactly,
// including a strip of one row, pictures of one strip, and noise that does not compress.
TEST(PngWriterTest, EveryShapeReadsBackExactly) {
    // Heights 79, 80 and 81 lie around 80, and 161 is one row past twice that. The types cover
    // one, three and four channels and 16-bit samples.
    struct Case {
        int width, height, type;
    } cases[] = {{1, 1, CV_8UC3},      {3, 79, CV_8UC1},   {5, 80, CV_8UC4},   {7, 81, CV_8UC3},
                 {720, 1280, CV_8UC3}, {33, 161, CV_8UC4}, {64, 200, CV_16UC3}};
    cv::RNG rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                     std::to_string(c.type));
        cv::Mat image(c.height, c.width, c.type);
        // The upper bound is exclusive, so 256 and 65536 let the noise reach the largest value of
        // each type.
        rng.fill(image, cv::RNG::UNIFORM, 0, c.type == CV_16UC3 ? 65536 : 256);
        // The upper half becomes flat while the lower stays noise, so one picture holds data that
        // compresses well and data that does not. At 1x1 the half has no rows and the pixel stays
        // random.
        image(cv::Rect(0, 0, c.width, c.height / 2)).setTo(cv::Scalar::all(c.type == CV_16UC3 ? 4000 : 40));
        std::vector<uint8_t> bytes = Platform::PngWriter::Encode(image);
        ASSERT_FALSE(bytes.empty());
        cv::Mat back = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        // cv::norm needs matching sizes and types, so these checks must end the test before it is
        // called.
        ASSERT_EQ(back.size(), image.size());
        ASSERT_EQ(back.type(), image.type());
        EXPECT_EQ(cv::norm(image, back, cv::NORM_INF), 0);
    }
}

TEST(PngWriterTest, FailuresAreLoggedAndAnsweredFalse) {
    TempDir dir;
    Platform::LogCapture log;
    EXPECT_FALSE(Platform::PngWriter::Write(dir.File("missing/shot.png"), IndexedFrame(1)));
    EXPECT_FALSE(Platform::PngWriter::Write(dir.File("empty.png"), cv::Mat()));
    EXPECT_TRUE(Platform::PngWriter::Encode(cv::Mat(4, 4, CV_32FC1)).empty());
    // One error for each refusal: a missing folder, an empty picture and a floating-point type.
    EXPECT_EQ(log.Errors().size(), 3u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

} // namespace

namespace {
// A file that cannot be opened reads as an empty string, so two missing files would compare equal;
// the caller asserts Finish() on both first.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

TEST(Mp4WriterTest, PicturesHandedOverIn420MakeTheSameFileAsTheirBgr) {
    TempDir dir;
    for (bool timestamped : {false, true}) {
        Mp4Writer::Options o = Small();
        o.timestamped = timestamped;
        Mp4Writer fromBgr, from420;
        ASSERT_TRUE(fromBgr.Open(dir.File("bgr.mp4"), o));
        ASSERT_TRUE(from420.Open(dir.File("420.mp4"), o));
        cv::Mat yuv;
        for (int i = 0; i < 12; ++i) {
            cv::Mat picture = IndexedFrame(i);
            // Drawn once per picture and before the conversion, so both writers get the same
            // noise.
            cv::randu(picture(cv::Rect(0, 0, 40, 30)), 0, 256); // some detail, not only flat cells
            ASSERT_TRUE(Platform::Yuv420Layout::FromBgr(picture, yuv));
            // The size of the picture, not of the matrix, which holds the chroma below the luma:
            // 96 rows of picture take 144.
            EXPECT_EQ(Platform::Yuv420Layout::SizeOf(yuv), picture.size());
            if (timestamped) {
                // Steps of 0.05 seconds differ from the 0.04 of the 25 fps in the options, so the
                // times passed in matter.
                ASSERT_TRUE(fromBgr.WriteVideoFrameAt(picture, i * 0.05));
                ASSERT_TRUE(from420.WriteYuv420FrameAt(yuv, i * 0.05));
            } else {
                ASSERT_TRUE(fromBgr.WriteVideoFrame(picture));
                ASSERT_TRUE(from420.WriteYuv420Frame(yuv));
            }
        }
        ASSERT_TRUE(fromBgr.Finish());
        ASSERT_TRUE(from420.Finish());
        EXPECT_EQ(Bytes(dir.File("bgr.mp4")), Bytes(dir.File("420.mp4")))
            << (timestamped ? "timestamped" : "");
    }
    // A 4:2:0 picture of another size than the file's is refused, and the file with it.
    Mp4Writer w;
    ASSERT_TRUE(w.Open(dir.File("wrong.mp4"), Small()));
    cv::Mat other;
    ASSERT_TRUE(Platform::Yuv420Layout::FromBgr(IndexedFrame(0, {80, 48}), other));
    Platform::LogCapture log;
    EXPECT_FALSE(w.WriteYuv420Frame(other));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir.File("wrong.mp4")));
    EXPECT_FALSE(Platform::Yuv420Layout::FromBgr(IndexedFrame(0, {81, 48}), other)) << "odd width";
    // Ten rows cannot be one and a half times a whole height, so no picture size fits.
    EXPECT_EQ(Platform::Yuv420Layout::SizeOf(cv::Mat(10, 8, CV_8UC1)), cv::Size()) << "not 3/2 of a height";
}
