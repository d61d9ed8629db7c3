/*
 * Plays numbered image files as camera frames. Open checks the pattern, finds the first number and
 * decodes that image at once, so a bad sequence fails early and the frame size is known before the
 * first Read. Read then walks the numbers upwards until a file is missing, where it ends or wraps
 * to the first number. A load failure is kept in error_ and stops all later reads, while a plain
 * end leaves error_ empty.
 */
#include "platform/ar/ImageSequenceCameraSource.h"

#include <cctype>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

namespace Tovrel::Senvale::Platform {

std::string ImageSequenceCameraSource::FileFor(const std::string& pattern, int number) {
    std::string out;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // For "%04d" and number 7, zero is set, width becomes 4 and "7" is padded to "0007";
        // without the zero flag the padding is spaces.
        bool zero = j < pattern.size() && pattern[j] == '0';
        if (zero)
            ++j;
        int width = 0;
        // Stopping once width reaches 100 keeps a long run of digits from overflowing the int;
        // widths above 32 are refused below anyway.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || width > 32 || ++conversions > 1)
            return {};
        std::string digits = std::to_string(number);
        if (static_cast<int>(digits.size()) < width)
            digits.insert(0, width - digits.size(), zero ? '0' : ' ');
        out += digits;
        i = j;
    }
    return conversions == 1 ? out : std::string();
}

std::unique_ptr<ImageSequenceCameraSource>
ImageSequenceCameraSource::Open(const std::string& pattern, double fps, bool loop, std::string& error) {
    // A valid pattern yields at least one digit, so an empty name can only mean a malformed
    // pattern.
    if (FileFor(pattern, 0).empty()) {
        error =
            "Camera source '" + pattern + "': an image pattern needs exactly one %d (like frames/%04d.png)";
        return nullptr;
    }
    std::unique_ptr<ImageSequenceCameraSource> source(
        new ImageSequenceCameraSource(pattern, fps > 0 ? fps : 30, loop));
    // Numbering may start at 0 or 1 (or a little later); look at the first few.
    std::error_code ec;
    for (int n = 0; n <= 4; ++n) {
        if (std::filesystem::exists(FileFor(pattern, n), ec)) {
            source->first_ = n;
            cv::Mat image;
            // size_ is still empty here, so LoadNumber accepts any dimensions; this image then
            // sets the size the others must match.
            if (!source->LoadNumber(n, image)) {
                error = "Camera source '" + pattern + "': " + source->error_;
                return nullptr;
            }
            source->firstImage_ = image;
            source->size_ = image.size();
            source->number_ = n;
            return source;
        }
    }
    error = "Camera source '" + pattern + "': no file matches (looked for " + FileFor(pattern, 0) + " and " +
            FileFor(pattern, 1) + ")";
    return nullptr;
}

bool ImageSequenceCameraSource::LoadNumber(int number, cv::Mat& image) {
    std::string path = FileFor(pattern_, number);
    image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
        error_ = "cannot read image " + path;
        return false;
    }
    if (!size_.empty() && image.size() != size_) {
        error_ = "image " + path + " is " + std::to_string(image.cols) + "x" + std::to_string(image.rows) +
                 ", the sequence is " + std::to_string(size_.width) + "x" + std::to_string(size_.height);
        return false;
    }
    return true;
}

bool ImageSequenceCameraSource::Read(CameraFrame& frame) {
    if (!error_.empty())
        return false;
    cv::Mat image;
    std::error_code ec;
    // The image decoded by Open is handed out once and released; after a wrap the first file is
    // read from disk again.
    if (number_ == first_ && !firstImage_.empty()) {
        image = firstImage_;
        firstImage_.release();
    } else {
        if (!std::filesystem::exists(FileFor(pattern_, number_), ec)) {
            if (!loop_)
                return false;
            number_ = first_;
        }
        if (!LoadNumber(number_, image))
            return false;
    }
    frame.image = image;
    // Index and time keep rising across loops, since next_ is not reset with number_: at 30 fps,
    // frame 60 has time 2.0.
    frame.index = next_;
    frame.time = next_ / fps_;
    frame.truth.clear();
    ++next_;
    ++number_;
    return true;
}

} // namespace Tovrel::Senvale::Platform
