#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// PNG encoding (8-bit pictures deflated in strips on several cores, 16-bit through OpenCV). Files appear
// whole or not at all (WholeFileWriter). Failures are logged and reported as false or an empty
// buffer.
class PngWriter {
public:
    // 8- or 16-bit pictures with 1, 3 (BGR) or 4 (BGRA) channels.
    static std::vector<uint8_t> Encode(const cv::Mat& image);
    static bool Write(const std::string& path, const cv::Mat& image);
    // Writes bytes already encoded (for example by Encode) the same way.
    static bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
};

} // namespace Tovrel::Senvale::Platform
