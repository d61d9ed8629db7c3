/*
 * Checks the arithmetic and the parsing of the capture settings without an engine or a screen.
 * Record sizes and bitrates are compared with tables of expected numbers, including values outside
 * the accepted range. The defaults are read from a new record and from GetDefault, which differ.
 * The last test overlays JSON on a record and expects an exception for each entry that breaks a
 * rule.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/CaptureSettings.h"
#include "platform/base/Errors.h"

using namespace Tovrel::Utils::CaptureAndShare;

namespace {

// What width and height mean depends on the mode: pixels, factors of the screen size, or limits.
// The expected size is in pixels.
struct SizeCase {
    const char* name;
    ResolutionMode mode;
    float width, height;
    int screenW, screenH;
    int expectW, expectH;
};

TEST(CaptureSettingsTest, RecordResolutionByMode) {
    const SizeCase cases[] = {
        {"new record, any screen", ResolutionMode::FixedResolution, 720, 1280, 1080, 2340, 720, 1280},
        {"default factors on a tall phone (1989 is odd)", ResolutionMode::MultiplierScreenSize, 0.85f, 0.85f,
         1080, 2340, 918, 1990},
        {"default factors on a full-HD phone", ResolutionMode::MultiplierScreenSize, 0.85f, 0.85f, 1080, 1920,
         918, 1632},
        {"max width on a wide screen keeps the size", ResolutionMode::MaxWidth, 720, 1280, 1080, 1920, 720,
         1280},
        {"max width on a narrow screen scales down", ResolutionMode::MaxWidth, 720, 1280, 540, 960, 540, 960},
        {"max height", ResolutionMode::MaxHeight, 720, 1280, 360, 640, 360, 640},
        {"fixed width follows the screen's aspect", ResolutionMode::FixedWidth, 360, 0, 1080, 1920, 360, 640},
        {"fixed height follows the screen's aspect", ResolutionMode::FixedHeight, 0, 640, 1080, 1920, 360,
         640},
        {"target pixels squared", ResolutionMode::TargetPixelSquared, 640, 360, 1920, 1080, 214, 120},
        {"below 2 gives 2", ResolutionMode::FixedResolution, 0.5f, -30, 100, 100, 2, 2},
        {"above 10000 gives 10000", ResolutionMode::FixedResolution, 20000, 10001, 100, 100, 10000, 10000},
        {"an unknown mode gives 2 x 2", static_cast<ResolutionMode>(42), 720, 1280, 1080, 1920, 2, 2},
        {"zero screen: no division by zero gone wrong", ResolutionMode::FixedWidth, 720, 1280, 0, 0, 720, 2},
    };
    // Each case gets a new record, so no field carries over from the case before.
    for (const auto& c : cases) {
        SettingsData d;
        d.resolutionMode = c.mode;
        d.width = c.width;
        d.height = c.height;
        auto [w, h] = d.GetRecordResolution(c.screenW, c.screenH);
        EXPECT_EQ(w, c.expectW) << c.name;
        EXPECT_EQ(h, c.expectH) << c.name;
        EXPECT_EQ(w % 2, 0) << c.name;
        EXPECT_EQ(h % 2, 0) << c.name;
    }
}

// The two sources of defaults must be kept apart: a new record has a fixed size and no audio,
// while GetDefault scales the screen and records the listener. A changed default in one does not
// belong in the other.
TEST(CaptureSettingsTest, NewRecordAndDefaults) {
    SettingsData fresh;
    EXPECT_EQ(fresh.resolutionMode, ResolutionMode::FixedResolution);
    EXPECT_EQ(fresh.audioRecordMode, AudioRecordMode::WithoutAudio);
    EXPECT_EQ(fresh.tempMediaPath, "mediaTemp");
    EXPECT_EQ(fresh.GetBitrate(), 32000000);

    auto def = CaptureSettings::GetDefault();
    const SettingsData& d = def->mainData;
    EXPECT_EQ(d.resolutionMode, ResolutionMode::MultiplierScreenSize);
    EXPECT_FLOAT_EQ(d.width, 0.85f);
    EXPECT_EQ(d.audioRecordMode, AudioRecordMode::AudioListener);
    EXPECT_EQ(d.GetBitrate(), 37000000);
    EXPECT_EQ(d.tempMediaPath, "TEMP");
    // Fields GetDefault leaves alone keep the new record's values.
    EXPECT_EQ(d.AlbumName, "TovrelApplication");
    EXPECT_EQ(d.FileNamePrefix, "TovrelMediaContent");
    EXPECT_EQ(CaptureSettings::CodeVersion, 102);
}

TEST(CaptureSettingsTest, BitrateModes) {
    SettingsData d;
    // A mode outside the enum falls back to 1000 and ignores the target rate.
    d.bitrateMode = static_cast<BitrateMode>(7);
    EXPECT_EQ(d.GetBitrate(), 1000);
    d.bitrateMode = BitrateMode::Multiply_With_WidthHeight;
    d.targetBitrate = 2.5f;
    d.resolutionMode = ResolutionMode::FixedResolution;
    d.width = 100;
    d.height = 50;
    // 100 * 50 pixels * 2.5 is 12500.
    EXPECT_EQ(d.GetBitrate(), 12500);

    // Rates beyond 32 bits saturate; a rate that is not a number gives 0.
    struct {
        // The record still has 100 x 50 pixels, so the first case asks for 32000000 * 5000, far
        // above INT32_MAX. The last case shows that a fraction is cut towards zero: -7.9 gives -7,
        // not -8.
        BitrateMode mode;
        float rate;
        int32_t bitrate;
    } cases[] = {
        {BitrateMode::Multiply_With_WidthHeight, 32000000, INT32_MAX},
        {BitrateMode::Multiply_With_WidthHeight, -32000000, INT32_MIN},
        {BitrateMode::TargetValue, 1e30f, INT32_MAX},
        {BitrateMode::TargetValue, -1e30f, INT32_MIN},
        {BitrateMode::TargetValue, std::nanf(""), 0},
        {BitrateMode::TargetValue, -7.9f, -7},
    };
    for (const auto& c : cases) {
        d.bitrateMode = c.mode;
        d.targetBitrate = c.rate;
        EXPECT_EQ(d.GetBitrate(), c.bitrate) << c.rate;
    }
}

TEST(CaptureSettingsTest, SettingsFileSection) {
    SettingsData d;
    // An enum can be given by name or by number: "MaxWidth" and 2 are both accepted. A relative
    // path with a subfolder is allowed for the temporary media.
    ReadCaptureSection(
        nlohmann::json::parse(R"({"resolutionMode": "MaxWidth", "audioRecordMode": 2, "width": 640,
        "MicDevice": "USB Mic", "AlbumName": "Trips", "tempMediaPath": "cache/TEMP", "keyframes": 30})"),
        d);
    EXPECT_EQ(d.resolutionMode, ResolutionMode::MaxWidth);
    EXPECT_EQ(d.audioRecordMode, AudioRecordMode::Microphone);
    EXPECT_FLOAT_EQ(d.width, 640);
    EXPECT_EQ(d.MicDevice, "USB Mic");
    EXPECT_EQ(d.AlbumName, "Trips");
    EXPECT_EQ(d.tempMediaPath, "cache/TEMP");
    EXPECT_EQ(d.keyframes, 30);

    // These cover a wrong type, an unknown enum name, a fraction for a whole number, a frame rate
    // of 0 and a section that is no object. An album name must be a single folder name. A media
    // path must be relative and stay below its folder: "x/../../y" enters x, climbs back out, and
    // then climbs one level too far.
    const char* bad[] = {
        R"({"width": "wide"})",
        R"({"resolutionMode": "Huge"})",
        R"({"keyframes": 2.5})",
        R"({"AlbumName": "../outside"})",
        R"({"AlbumName": "a/b"})",
        R"({"tempMediaPath": "/etc"})",
        R"({"tempMediaPath": "x/../../y"})",
        R"({"framerateParam": 0})",
        R"([1, 2])",
    };
    for (const char* text : bad) {
        SettingsData untouched;
        EXPECT_THROW(ReadCaptureSection(nlohmann::json::parse(text), untouched),
                     Tovrel::Senvale::Platform::InvalidValueError)
            << text;
    }
}

} // namespace
