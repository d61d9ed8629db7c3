/*
 * Checks VideoDecoder against MP4 files the tests build themselves: the index drawn into a picture
 * is read back and compared with the time asked for. Two clips are encoded once per suite and only
 * read afterwards; tests that cut or overwrite a file make their own in a local TempDir. Pictures
 * are fetched by time through IndexAt or in sequence through ReadNext. Further cases cover sound,
 * reopening, files that must be refused and files that are damaged but still open.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/Log.h"
#include "platform/media/TestVideos.h"
#include "platform/media/VideoDecoder.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using Platform::VideoDecoder;

namespace {

class VideoDecoderTest : public ::testing::Test {
protected:
    // Runs once for VideoDecoderTest and again for VideoDecoderSeekTest, which inherits it. Suites
    // run one after another, so the shared statics are torn down before they are filled anew.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        // 90 pictures at 30 fps make 3 seconds, with a key frame every 15 pictures; the seek cases
        // below are built around those positions.
        clip_ = MakeIndexedClip(*dir_, "clip.mp4", {.frames = 90, .fps = 30, .keyframeInterval = 15});
        withSound_ = MakeIndexedClip(*dir_, "sound.mp4", {.frames = 30, .fps = 30, .audioRate = 48000});
    }
    static void TearDownTestSuite() { delete dir_; }

    // Gives -2 when the decoder returns no picture, to tell that apart from the -1 FrameIndexOf
    // gives for a grid it cannot read.
    static int IndexAt(VideoDecoder& d, double t) {
        const Platform::DecodedFrame* f = d.FrameAt(t);
        return f ? FrameIndexOf(f->image) : -2;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string clip_;
    static inline std::string withSound_;
};

TEST_F(VideoDecoderTest, ReportsLengthSizeAndRate) {
    VideoDecoder d;
    ASSERT_TRUE(d.Open(clip_)) << d.Error();
    EXPECT_NEAR(d.Length(), 3.0, 1e-6);
    EXPECT_EQ(d.FrameSize(), cv::Size(160, 96));
    EXPECT_DOUBLE_EQ(d.FramesPerSecond(), 30.0);
    EXPECT_EQ(d.FrameCount(), 90);
    EXPECT_FALSE(d.HasAudio());
}

TEST_F(VideoDecoderTest, FrameAtGivesLastPictureNotAfterTime) {
    VideoDecoder d;
    ASSERT_TRUE(d.Open(clip_)) << d.Error();
    for (int k = 0; k < 90; ++k) {
        EXPECT_EQ(IndexAt(d, k / 30.0), k) << "exactly at picture " << k;
        // Rounding to the nearest picture would give k + 1 here. For k = 89 the time is 2.99 s,
        // still inside the clip.
        EXPECT_EQ(IndexAt(d, (k + 0.7) / 30.0), k) << "between pictures " << k << " and " << k + 1;
    }
}

// Each row is a sequence of times asked one after another, with the pictures they must give.
struct SeekCase {
    const char* name;
    std::vector<std::pair<double, int>> steps;
};

class VideoDecoderSeekTest : public VideoDecoderTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(VideoDecoderSeekTest, LandsOnTheRightPicture) {
    // One decoder serves the whole row, since the position left by one step is what makes the next
    // a seek back or ahead.
    VideoDecoder d;
    ASSERT_TRUE(d.Open(clip_)) << d.Error();
    for (auto [t, expected] : GetParam().steps)
        EXPECT_EQ(IndexAt(d, t), expected) << "at t=" << t;
}

// Expected pictures are the time multiplied by 30, rounded down: 0.05 s is 1.5, so picture 1. With
// key frames 15 apart, 1.3 s and 1.05 s (pictures 39 and 31) share the group from 30 to 44, while
// going from 75 back to 27 needs the group that starts at 15. Times outside the clip are held to 0
// and 89.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoDecoderSeekTest,
    ::testing::Values(SeekCase{"BackToStart", {{2.0, 60}, {0.0, 0}, {0.05, 1}}},
                      SeekCase{"BackIntoAnEarlierGroup", {{2.5, 75}, {0.9, 27}, {1.0, 30}}},
                      SeekCase{"BackWithinTheSameGroup", {{1.3, 39}, {1.05, 31}}},
                      SeekCase{"FarAheadBetweenKeyframes", {{0.1, 3}, {2.2, 66}, {2.25, 67}}},
                      SeekCase{"AheadOntoAKeyframe", {{0.0, 0}, {1.5, 45}}},
                      SeekCase{"BeforeTheStartGivesTheFirst", {{1.0, 30}, {-1.0, 0}}},
                      SeekCase{"PastTheEndGivesTheLast", {{10.0, 89}, {20.0, 89}, {0.5, 15}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoDecoderTest, ReadNextGivesEveryPictureInOrder) {
    VideoDecoder d;
    ASSERT_TRUE(d.Open(clip_)) << d.Error();
    Platform::DecodedFrame f;
    int count = 0;
    // ReadNext has to return false after the last picture to end the loop; Damaged is checked
    // afterwards to tell a normal end from a failure.
    while (d.ReadNext(f)) {
        EXPECT_EQ(FrameIndexOf(f.image), count);
        EXPECT_EQ(f.index, count);
        EXPECT_NEAR(f.pts, count / 30.0, 1e-6);
        ++count;
    }
    EXPECT_EQ(count, 90);
    EXPECT_FALSE(d.Damaged()) << d.Error();
}

TEST_F(VideoDecoderTest, AudioIsInterleavedFloatPcmThatReadsOn) {
    VideoDecoder d;
    ASSERT_TRUE(d.Open(withSound_)) << d.Error();
    ASSERT_TRUE(d.HasAudio());
    EXPECT_EQ(d.AudioChannels(), 2);
    EXPECT_EQ(d.AudioSampleRate(), 48000);

    std::vector<float> pcm;
    double energy = 0;
    // Two consecutive reads from the middle of the clip: a steady tone on both channels.
    for (int pass = 0; pass < 2; ++pass) {
        // 4800 samples at 48000 Hz are 0.1 s, so the second read starts at 0.35 s, just where the
        // first ended. The count is per channel, hence 9600 floats for two channels.
        ASSERT_TRUE(d.ReadAudio(0.25 + pass * 0.1, 4800, pcm));
        ASSERT_EQ(pcm.size(), 9600u);
        for (size_t i = 0; i < pcm.size(); i += 2) {
            EXPECT_NEAR(pcm[i], pcm[i + 1], 0.05);
            // Only the first sample of each pair is summed, 4800 per pass and 9600 over both,
            // which is the divisor below. A sine with peak 0.5 has an RMS of about 0.354.
            energy += pcm[i] * pcm[i];
        }
    }
    double rms = std::sqrt(energy / 9600);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.06);

    // Past the end: silence, not garbage.
    ASSERT_TRUE(d.ReadAudio(5.0, 480, pcm));
    for (float s : pcm)
        EXPECT_EQ(s, 0.0f);
}

TEST_F(VideoDecoderTest, CanBeReopenedAndClosedTwice) {
    VideoDecoder d;
    ASSERT_TRUE(d.Open(clip_));
    EXPECT_EQ(IndexAt(d, 1.0), 30);
    // There is no Close between the two opens, so Open itself has to let go of the first clip.
    ASSERT_TRUE(d.Open(withSound_));
    EXPECT_EQ(IndexAt(d, 0.5), 15);
    d.Close();
    d.Close();
    EXPECT_EQ(d.FrameAt(0.1), nullptr);
}

// Files that must be refused with a text naming the file and the reason.
struct BadFileCase {
    const char* name;
    // Builds the file in the given folder and returns its path. It is called inside the test, so
    // registering the cases creates no files.
    std::string (*make)(const TempDir&);
    const char* reason;
};

std::string Missing(const TempDir& dir) {
    return dir.File("missing.mp4");
}
std::string Garbage(const TempDir& dir) {
    std::string path = dir.File("garbage.mp4");
    std::ofstream(path) << "this is not a video at all, just some text that happens to end in mp4\n";
    return path;
}
std::string Empty(const TempDir& dir) {
    std::string path = dir.File("empty.mp4");
    std::ofstream(path).close();
    return path;
}
std::string Folder(const TempDir& dir) {
    std::filesystem::create_directory(dir.Path() / "folder.mp4");
    return dir.File("folder.mp4");
}
std::string AudioOnly(const TempDir& dir) {
    std::string path = dir.File("tone.m4a");
    std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.5 '" + path + "'";
    // Needs the ffmpeg command line tool on the machine; a non-zero exit status fails the test.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
}
std::string HeaderOnly(const TempDir& dir) {
    // The first kilobyte of a real clip: a header that promises pictures that are not there.
    std::string src = MakeIndexedClip(dir, "whole.mp4", {.frames = 30});
    std::ifstream in(src, std::ios::binary);
    std::vector<char> bytes(1024);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string path = dir.File("cut.mp4");
    // gcount limits the write to the bytes really read. The temporary stream closes at the end of
    // this statement, so the bytes are in the file before the decoder opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), in.gcount());
    return path;
}

class VideoDecoderBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(VideoDecoderBadFileTest, IsRefusedWithAClearError) {
    TempDir dir;
    std::string path = GetParam().make(dir);
    VideoDecoder d;
    EXPECT_FALSE(d.Open(path));
    EXPECT_FALSE(d.IsOpen());
    EXPECT_NE(d.Error().find(path), std::string::npos) << d.Error();
    EXPECT_NE(d.Error().find(GetParam().reason), std::string::npos) << d.Error();
    EXPECT_EQ(d.FrameAt(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoDecoderBadFileTest,
                         ::testing::Values(BadFileCase{"Missing", Missing, "no such file"},
                                           BadFileCase{"Garbage", Garbage, "Invalid data"},
                                           BadFileCase{"Empty", Empty, "Cannot open video"},
                                           BadFileCase{"Folder", Folder, "not a regular file"},
                                           BadFileCase{"AudioOnly", AudioOnly, "no video stream"},
                                           BadFileCase{"HeaderOnly", HeaderOnly, "Cannot open video"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoDecoderTest, TruncatedFileShowsWhatItHasAndSaysSo) {
    // The index comes first in our files, so a download cut in the middle still opens.
    TempDir dir;
    std::string src = MakeIndexedClip(dir, "long.mp4", {.frames = 90, .size = {320, 192}});
    auto size = std::filesystem::file_size(src);
    std::filesystem::resize_file(src, size / 2);

    VideoDecoder d;
    ASSERT_TRUE(d.Open(src)) << d.Error();
    EXPECT_NEAR(d.Length(), 3.0, 1e-6);
    EXPECT_EQ(IndexAt(d, 0.0), 0);
    // 2.9 s would be picture 87 in the whole clip. Which picture comes last in the half file
    // depends on the encoding, so the test only bounds it and expects the same one again after a
    // seek back.
    int last = IndexAt(d, 2.9);
    EXPECT_GT(last, 0);
    EXPECT_LT(last, 89);
    EXPECT_TRUE(d.Damaged());
    EXPECT_NE(d.Error().find("pictures end at"), std::string::npos) << d.Error();
    EXPECT_NE(d.Error().find(src), std::string::npos) << d.Error();
    // Going back and forth over the missing part neither hangs nor crashes.
    EXPECT_EQ(IndexAt(d, 0.5), 15);
    EXPECT_EQ(IndexAt(d, 2.9), last);
}

TEST_F(VideoDecoderTest, DamagedDataInTheMiddleIsSkippedWithoutACrash) {
    TempDir dir;
    std::string src = MakeIndexedClip(dir, "hurt.mp4", {.frames = 90, .size = {320, 192}});
    auto size = std::filesystem::file_size(src);
    {
        // Opening with in as well as out keeps the contents, where out alone would empty the file.
        // The block closes the stream, so the overwritten bytes are written out before the decoder
        // opens the file.
        std::fstream f(src, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size * 6 / 10));
        std::string junk(2048, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    VideoDecoder d;
    ASSERT_TRUE(d.Open(src)) << d.Error();
    int shown = 0;
    for (int k = 0; k < 90; ++k)
        if (d.FrameAt(k / 30.0))
            ++shown;
    EXPECT_EQ(shown, 90) << "some picture is always there to show";
    // Picture 6 is a seek back from the end of the clip; picture 87 belongs to the group that
    // starts at key frame 75.
    EXPECT_EQ(IndexAt(d, 0.2), 6);
    EXPECT_EQ(IndexAt(d, 2.9), 87) << "pictures after the damage decode again from the next key frame";
}

} // namespace
