#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Tovrel::Utils::CaptureAndShare {

enum class ResolutionMode : int32_t {
    MultiplierScreenSize = 0,
    FixedResolution = 1,
    FixedWidth = 2,
    FixedHeight = 3,
    MaxWidth = 4,
    MaxHeight = 5,
    TargetPixelSquared = 6,
};

enum class AudioRecordMode : int32_t { WithoutAudio = 0, AudioListener = 1, Microphone = 2 };

enum class BitrateMode : int32_t { TargetValue = 0, Multiply_With_WidthHeight = 1 };

// How big a recording is, where its sound comes from, and where captures go. A new record holds the
// values below; GetDefault() of the asset holds the built-in ones.
struct SettingsData {
    ResolutionMode resolutionMode = ResolutionMode::FixedResolution;
    float width = 720;
    float height = 1280;
    AudioRecordMode audioRecordMode = AudioRecordMode::WithoutAudio;
    BitrateMode bitrateMode = BitrateMode::TargetValue;
    float targetBitrate = 32000000;
    int32_t framerateParam = 144;
    int32_t keyframes = 3;
    int32_t writeFrameCounter = 1;
    std::string MicDevice = "";
    int32_t SampleRate = 44100;
    std::string tempMediaPath = "mediaTemp";
    std::string AlbumName = "TovrelApplication";
    std::string FileNamePrefix = "TovrelMediaContent";

    // From the current screen size; both even and within 2..10000.
    std::pair<int, int> GetRecordResolution() const;
    std::pair<int, int> GetRecordResolution(int screenWidth, int screenHeight) const;
    int32_t GetBitrate() const;
};

class CaptureSettings {
public:
    static constexpr int CodeVersion = 102;
    SettingsData mainData;

    static std::shared_ptr<CaptureSettings> GetDefault();
};

// The settings file's "capture" section: any field of SettingsData by its name; modes by name or number.
// Throws with a message naming the key when a value has the wrong kind, an unknown mode, or a folder or
// album name that would leave its folder.
void ReadCaptureSection(const nlohmann::json& section, SettingsData& data);
// The keys that section takes: SettingsData's field names.
const std::vector<std::string>& CaptureSectionKeys();

} // namespace Tovrel::Utils::CaptureAndShare
