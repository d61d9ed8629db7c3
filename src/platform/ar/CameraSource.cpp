/*
 * Turns the text that names a camera source into an opened source, or only checks that what it
 * names is there. Both entry points take the "synthetic:" form first, then let SplitOptions cut
 * off the options, then tell a device path from a '%' pattern and from a plain file. That order
 * has to stay the same in both, or the check would look for something other than what gets opened.
 * The check passes over option names and values, so its empty answer does not promise that opening
 * succeeds.
 */
#include "platform/ar/CameraSource.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>

#include "platform/ar/DeviceCameraSource.h"
#include "platform/ar/ImageSequenceCameraSource.h"
#include "platform/ar/StillImageCameraSource.h"
#include "platform/ar/SyntheticCameraSource.h"
#include "platform/ar/VideoFileCameraSource.h"

namespace Tovrel::Senvale::Platform {

namespace {

// Goes by the extension alone, in any letter case: "A.PNG" counts, whether or not the file exists.
bool IsImageFile(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* kImages[] = {".png", ".jpg",  ".jpeg", ".bmp", ".webp",
                                    ".tif", ".tiff", ".ppm",  ".pgm"};
    return std::any_of(std::begin(kImages), std::end(kImages), [&](const char* e) { return ext == e; });
}

// The number must use up the whole text: "15" passes, while "15fps", " 15" and an empty text fail.
bool ParseNumber(const std::string& text, double& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "path?fps=15&loop=1": options after the last '?', unless the whole text names an existing file.
bool SplitOptions(const std::string& spec, std::string& path, std::map<std::string, std::string>& options,
                  std::string& error) {
    std::error_code ec;
    size_t q = spec.rfind('?');
    if (q == std::string::npos || std::filesystem::exists(spec, ec)) {
        path = spec;
        return true;
    }
    path = spec.substr(0, q);
    std::string rest = spec.substr(q + 1);
    size_t start = 0;
    // The <= lets an empty last item be seen: "a.mp4?" and "a.mp4?fps=15&" are both refused, not
    // quietly accepted.
    while (start <= rest.size()) {
        size_t amp = rest.find('&', start);
        std::string item = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        size_t eq = item.find('=');
        if (item.empty() || eq == std::string::npos || eq == 0) {
            error = "Camera source '" + spec + "': option '" + item + "' is not name=value";
            return false;
        }
        // A repeated name keeps its last value. "fps=" gets through here with an empty value and
        // fails later in ParseNumber.
        options[item.substr(0, eq)] = item.substr(eq + 1);
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return true;
}

} // namespace

std::unique_ptr<CameraSource> OpenCameraSource(const std::string& spec, std::string& error) {
    error.clear();
    if (spec.empty()) {
        error = "No camera source given";
        return nullptr;
    }
    if (spec == "none") {
        error = "Camera source 'none' means no camera; there is nothing to open";
        return nullptr;
    }
    const std::string synthetic = "synthetic:";
    // Tested before the options are split off, so a '?' after the prefix stays part of the scene's
    // file name.
    if (spec.rfind(synthetic, 0) == 0) {
        std::string json = spec.substr(synthetic.size());
        auto source = MakeSyntheticCameraSource(json, error);
        if (!source && error.empty())
            error = "Camera source '" + spec + "': cannot be opened";
        return source;
    }

    std::string path;
    std::map<std::string, std::string> options;
    if (!SplitOptions(spec, path, options, error))
        return nullptr;
    // A value of 0 stands for an option not given, except for frames: its -1 cannot come from the
    // text, so it differs from an explicit frames=0.
    double fps = 0, loop = 0, frames = -1, width = 0, height = 0;
    for (auto& [name, text] : options) {
        double* slot = name == "fps"      ? &fps
                       : name == "loop"   ? &loop
                       : name == "frames" ? &frames
                       : name == "width"  ? &width
                       : name == "height" ? &height
                                          : nullptr;
        if (!slot) {
            error = "Camera source '" + spec + "': unknown option '" + name + "'";
            return nullptr;
        }
        // The upper bound keeps large values out of the int casts below, which drop fractions:
        // width=640.9 becomes 640.
        if (!ParseNumber(text, *slot) || *slot < 0 || *slot > 1e6) {
            error = "Camera source '" + spec + "': option '" + name + "' needs a number, not '" + text + "'";
            return nullptr;
        }
    }

    std::error_code ec;
    std::unique_ptr<CameraSource> source;
    // The order decides: a '%' path is a pattern only if no file has that very name, and a missing
    // picture still goes to the still-image source for its own error. Options a kind has no use
    // for are accepted and ignored, as width is for a video.
    if (path.rfind("/dev/video", 0) == 0)
        source =
            DeviceCameraSource::Open(path, static_cast<int>(width), static_cast<int>(height), fps, error);
    else if (path.find('%') != std::string::npos && !std::filesystem::exists(path, ec))
        source = ImageSequenceCameraSource::Open(path, fps, loop != 0, error);
    else if (IsImageFile(path))
        source = StillImageCameraSource::Open(path, fps, static_cast<int>(frames), error);
    else if (std::filesystem::is_regular_file(path, ec))
        source = VideoFileCameraSource::Open(path, loop != 0, error);
    else
        error = "Unknown camera source '" + spec +
                "': not a file, image pattern, /dev/videoN device or synthetic:FILE.json";
    return source;
}

std::string CameraSourceProblem(const std::string& spec) {
    const std::string synthetic = "synthetic:";
    std::error_code ec;
    if (spec.rfind(synthetic, 0) == 0) {
        const std::string file = spec.substr(synthetic.size());
        // With the error_code overload a failed lookup does not throw; it counts as not there.
        return std::filesystem::exists(file, ec) ? ""
                                                 : "the synthetic camera's scene " + file + " does not exist";
    }
    std::string path, error;
    std::map<std::string, std::string> options;
    if (!SplitOptions(spec, path, options, error))
        return error;
    if (path.rfind("/dev/video", 0) == 0)
        return std::filesystem::exists(path, ec) ? "" : "the camera device " + path + " does not exist";
    if (path.find('%') != std::string::npos && !std::filesystem::exists(path, ec)) {
        // A numbered image pattern: its folder must be there; its first picture is the source's to look for.
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        // A pattern such as "img_%03d.png" has no folder part and means the current directory, so
        // there is nothing to check.
        return folder.empty() || std::filesystem::is_directory(folder, ec)
                   ? ""
                   : "the folder " + folder.string() + " of the image pattern " + path + " does not exist";
    }
    return std::filesystem::exists(path, ec) ? "" : "the camera source " + path + " does not exist";
}

} // namespace Tovrel::Senvale::Platform
