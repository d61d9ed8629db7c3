#include "platform/capture/PngWriter.h"

#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "platform/os/Log.h"

namespace Tovrel::Senvale::Platform {

std::vector<uint8_t> PngWriter::Encode(const cv::Mat& image) {
    std::vector<uint8_t> bytes;
    int channels = image.channels();
    if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4)) {
        Log::Error("PngWriter: cannot encode an empty or unsupported picture");
        return bytes;
    }
    try {
        if (!cv::imencode(".png", image, bytes))
            bytes.clear();
    } catch (const cv::Exception& e) {
        bytes.clear();
        Log::Error(std::string("PngWriter: encoding failed: ") + e.what());
    }
    if (bytes.empty())
        Log::Error("PngWriter: encoding failed");
    return bytes;
}

bool PngWriter::Write(const std::string& path, const cv::Mat& image) {
    std::vector<uint8_t> bytes = Encode(image);
    return !bytes.empty() && WriteBytes(path, bytes);
}

bool PngWriter::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            Log::Error("PngWriter: cannot create '" + temp + "'");
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            Log::Error("PngWriter: cannot write '" + temp + "'");
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        Log::Error("PngWriter: cannot rename '" + temp + "' to '" + path + "': " + ec.message());
        return false;
    }
    return true;
}

} // namespace Tovrel::Senvale::Platform
