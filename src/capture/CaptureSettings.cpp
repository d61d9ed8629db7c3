/*
 * Turns capture settings into the numbers a recording needs, and fills them from JSON. A size is
 * computed as raw floats from the mode and the screen, then passed through EvenSide; the per-pixel
 * bitrate builds on that finished size. ReadCaptureSection overwrites just the fields its section
 * names and afterwards checks the names and frame rate of the whole record, so values set earlier
 * are checked too. Fields are written as they are read, so a throw can leave the record partly
 * updated.
 */
#include "capture/CaptureSettings.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;

namespace {
constexpr float kMinSide = 2;
constexpr float kMaxSide = 10000;

// The product of a per-pixel rate and a record size leaves 32 bits easily (the new record's rate on a
// 720x1280 record is 2.9e13), and a settings file can hold any number: saturate instead of an undefined cast.
int32_t WholeBitrate(float v) {
    if (std::isnan(v))
        return 0;
    // 2^31 is exact as a float while INT32_MAX is not, so the limit is written as 2147483648 and
    // compared with >=. The largest float below it, 2147483520, still fits the cast.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int EvenSide(float v) {
    // NaN (a zero factor over a zero screen) counts as the smallest size.
    float limited = std::isnan(v) ? kMinSide : std::clamp(v, kMinSide, kMaxSide);
    // The clamp has to come before this cast, since casting a float outside int's range is
    // undefined. The upper limit is even, so the step up below cannot pass 10000.
    int side = static_cast<int>(limited);
    if (side % 2 != 0)
        ++side; // the encoder works on 2x2 blocks
    return side;
}
} // namespace

std::pair<int, int> SettingsData::GetRecordResolution() const {
    return GetRecordResolution(Screen::Width(), Screen::Height());
}

std::pair<int, int> SettingsData::GetRecordResolution(int screenWidth, int screenHeight) const {
    const float sw = static_cast<float>(screenWidth), sh = static_cast<float>(screenHeight);
    const float W = width, H = height;
    float x = 0, y = 0;
    switch (resolutionMode) {
    case ResolutionMode::MultiplierScreenSize:
        x = W * sw;
        y = H * sh;
        break;
    case ResolutionMode::FixedResolution:
        x = W;
        y = H;
        break;
    // The width is given and the height follows the screen's shape: width 720 on a 1080x1920
    // screen gives about 720x1280. The configured height plays no part.
    case ResolutionMode::FixedWidth:
        x = W;
        y = W / sw * sh;
        break;
    case ResolutionMode::FixedHeight:
        x = H / sh * sw;
        y = H;
        break;
    // Shrinks the configured size to the screen's width but never enlarges it, and keeps the shape
    // of the settings, not that of the screen. With 720x1280 on a screen 540 wide, c is 0.75 and
    // the result 540x960; on a screen 1080 wide, c is held at 1 and the size stays 720x1280.
    case ResolutionMode::MaxWidth: {
        float c = std::clamp(sw / W, 0.0f, 1.0f);
        x = c * W;
        y = c * H;
        break;
    }
    case ResolutionMode::MaxHeight: {
        float c = std::clamp(sh / H, 0.0f, 1.0f);
        x = c * W;
        y = c * H;
        break;
    }
    case ResolutionMode::TargetPixelSquared: {
        float k = (H * W) / static_cast<float>(static_cast<int64_t>(screenWidth) * screenHeight);
        x = k * sw;
        y = k * sh;
        break;
    }
    // A value outside the named modes leaves both sides at 0, which EvenSide raises to 2x2.
    default:
        break;
    }
    std::pair<int, int> size{EvenSide(x), EvenSide(y)};
    // Logs just the sizes that the limits or the rounding changed. NaN compares unequal to
    // everything, so it is logged as well.
    if (static_cast<float>(size.first) != x || static_cast<float>(size.second) != y)
        Log::Info("[CaptureSettings] record size " + std::to_string(size.first) + "x" +
                  std::to_string(size.second) + " (from " + std::to_string(x) + "x" + std::to_string(y) +
                  ": whole, even, 2..10000 pixels)");
    return size;
}

int32_t SettingsData::GetBitrate() const {
    switch (bitrateMode) {
    case BitrateMode::TargetValue:
        return WholeBitrate(targetBitrate);
    // Here targetBitrate is a rate per pixel, multiplied by the limited, even size for the current
    // screen: a rate of 4 at 720x1280 gives 3686400. The result can therefore change when the
    // screen does.
    case BitrateMode::Multiply_With_WidthHeight: {
        auto [w, h] = GetRecordResolution();
        return WholeBitrate(targetBitrate * static_cast<float>(w) * static_cast<float>(h));
    }
    default:
        return 1000;
    }
}

// Sets the fields that make up the built-in defaults; AlbumName and FileNamePrefix are left at the
// values SettingsData starts with.
std::shared_ptr<CaptureSettings> CaptureSettings::GetDefault() {
    auto s = std::make_shared<CaptureSettings>();
    SettingsData& d = s->mainData;
    d.resolutionMode = ResolutionMode::MultiplierScreenSize;
    // In this mode the sides are factors of the screen, not pixels: 0.85 on 1080x1920 records
    // 918x1632.
    d.width = 0.85f;
    d.height = 0.85f;
    d.audioRecordMode = AudioRecordMode::AudioListener;
    d.bitrateMode = BitrateMode::TargetValue;
    d.targetBitrate = 37000000;
    d.framerateParam = 144;
    d.keyframes = 3;
    d.writeFrameCounter = 1;
    d.MicDevice = "";
    d.SampleRate = 44100;
    d.tempMediaPath = "TEMP";
    return s;
}

namespace {

// A missing key leaves out as it was, so a section can name just the modes it changes. Names must
// match exactly, including upper and lower case.
template <class E>
void ReadMode(const nlohmann::json& section, const char* key, E& out,
              std::initializer_list<std::pair<const char*, E>> names) {
    auto it = section.find(key);
    if (it == section.end())
        return;
    if (it->is_number_integer()) {
        out = static_cast<E>(it->get<int32_t>());
        return;
    }
    if (it->is_string())
        for (auto& [name, value] : names)
            if (it->get<std::string>() == name) {
                out = value;
                return;
            }
    // Reached by a string that matches no name and by other JSON kinds alike, such as true, null
    // or 1.0.
    throw InvalidValueError(std::string("capture settings: \"") + key + "\" is not a known mode");
}

template <class T> void ReadValue(const nlohmann::json& section, const char* key, T& out) {
    auto it = section.find(key);
    if (it == section.end())
        return;
    // The kind is checked first because the JSON library's get converts between number kinds: 2.5
    // read into an integer field would silently become 2. A float field accepts whole numbers such
    // as 720, but an integer field refuses 44100.0.
    bool ok = std::is_same_v<T, std::string> ? it->is_string()
              : std::is_integral_v<T>        ? it->is_number_integer()
                                             : it->is_number();
    if (!ok)
        throw InvalidValueError(std::string("capture settings: \"") + key +
                                "\" has a value of the wrong kind");
    out = it->get<T>();
}

// Folder and album names become path components: they must stay inside the folder they name.
void CheckName(const char* key, const std::string& name, bool allowSubfolders) {
    // The empty test must stay first, because front() on an empty string is undefined. A NUL is
    // refused since system calls taking C strings would end the path there.
    bool bad = name.empty() || name.find('\0') != std::string::npos || name.front() == '/' ||
               (!allowSubfolders && name.find('/') != std::string::npos);
    size_t start = 0;
    while (!bad && start <= name.size()) {
        size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Compares whole parts between slashes, so "a/../b" is refused while "a..b" passes.
        if (part == ".." || part == ".")
            bad = true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (bad)
        throw InvalidValueError(std::string("capture settings: \"") + key +
                                "\" must name a folder inside its parent");
}

} // namespace

// Must list the same keys that ReadCaptureSection reads; a new setting has to be added in both
// places.
const std::vector<std::string>& CaptureSectionKeys() {
    static const std::vector<std::string> keys = {
        "resolutionMode", "width",          "height",    "audioRecordMode",   "bitrateMode",
        "targetBitrate",  "framerateParam", "keyframes", "writeFrameCounter", "MicDevice",
        "SampleRate",     "tempMediaPath",  "AlbumName", "FileNamePrefix"};
    return keys;
}

void ReadCaptureSection(const nlohmann::json& section, SettingsData& d) {
    if (!section.is_object())
        throw InvalidValueError("capture settings must be a JSON object");
    using R = ResolutionMode;
    ReadMode(section, "resolutionMode", d.resolutionMode,
             {{"MultiplierScreenSize", R::MultiplierScreenSize},
              {"FixedResolution", R::FixedResolution},
              {"FixedWidth", R::FixedWidth},
              {"FixedHeight", R::FixedHeight},
              {"MaxWidth", R::MaxWidth},
              {"MaxHeight", R::MaxHeight},
              {"TargetPixelSquared", R::TargetPixelSquared}});
    ReadMode(section, "audioRecordMode", d.audioRecordMode,
             {{"WithoutAudio", AudioRecordMode::WithoutAudio},
              {"AudioListener", AudioRecordMode::AudioListener},
              {"Microphone", AudioRecordMode::Microphone}});
    ReadMode(section, "bitrateMode", d.bitrateMode,
             {{"TargetValue", BitrateMode::TargetValue},
              {"Multiply_With_WidthHeight", BitrateMode::Multiply_With_WidthHeight}});
    ReadValue(section, "width", d.width);
    ReadValue(section, "height", d.height);
    ReadValue(section, "targetBitrate", d.targetBitrate);
    ReadValue(section, "framerateParam", d.framerateParam);
    ReadValue(section, "keyframes", d.keyframes);
    ReadValue(section, "writeFrameCounter", d.writeFrameCounter);
    ReadValue(section, "MicDevice", d.MicDevice);
    ReadValue(section, "SampleRate", d.SampleRate);
    ReadValue(section, "tempMediaPath", d.tempMediaPath);
    ReadValue(section, "AlbumName", d.AlbumName);
    ReadValue(section, "FileNamePrefix", d.FileNamePrefix);
    // Just the temporary path may have several levels, such as "a/b"; the album and the prefix
    // must each be a single path component.
    CheckName("tempMediaPath", d.tempMediaPath, true);
    CheckName("AlbumName", d.AlbumName, false);
    CheckName("FileNamePrefix", d.FileNamePrefix, false);
    if (d.framerateParam <= 0)
        throw InvalidValueError("capture settings: \"framerateParam\" must be above 0");
}

} // namespace Tovrel::Utils::CaptureAndShare
