/*
 * Judges finished requests and resizes textures. The request check leaves the work to
 * WebRequestStatus and returns only the verdict. The scaler fills a new image pixel by pixel,
 * blending four source texels for each channel, and leaves the source unchanged.
 */
#include "server/ExtensionMethods.h"

#include <algorithm>
#include <cmath>

#include "server/WebRequestStatus.h"

namespace Tovrel::Senvale::Utils {

using namespace Platform;

bool ExtensionMethods::IsSuccessfull(const std::shared_ptr<WebRequest>& request) {
    return IsSuccessfull(request, true);
}

bool ExtensionMethods::IsSuccessfull(const std::shared_ptr<WebRequest>& request,
                                     bool announceNetworkFailure) {
    // Building the status is what logs the failure and shows or hides the pop-up, so it is needed
    // for more than the flag returned below.
    WebRequestStatus status(request, announceNetworkFailure);
    Log::Info(std::string("<color=#00ff00ff> IsSuccessfull - ") +
              (WebRequestStatus::Failed(*request) ? "False" : "True") + "</color>");
    return !status.isError();
}

std::shared_ptr<Texture> ExtensionMethods::ScaleTexture(const Texture& source, int targetWidth,
                                                        int targetHeight) {
    const cv::Mat& src = source.Picture();
    if (targetWidth <= 0 || targetHeight <= 0)
        throw InvalidValueError("Texture size must be positive");
    // An empty picture has no edge to clamp to: cols - 1 would be -1, below the lower bound of 0.
    if (src.empty())
        throw InvalidValueError("The source texture has no picture");
    const int channels = src.channels();
    cv::Mat out(targetHeight, targetWidth, src.type());
    // Texture coordinates start at the bottom row, image rows at the top.
    auto texel = [&](int x, int y, int c) {
        // Sampling reaches half a texel past the picture; clamping repeats the edge pixels there.
        x = std::clamp(x, 0, src.cols - 1);
        y = std::clamp(y, 0, src.rows - 1);
        return static_cast<float>(src.ptr<uchar>(src.rows - 1 - y)[x * channels + c]);
    };
    for (long i = 0; i < static_cast<long>(targetWidth) * targetHeight; ++i) {
        int x = static_cast<int>(i % targetWidth);
        int y = static_cast<int>(i / targetWidth);
        // A row of 2 scaled to 4 gives px = -0.5, 0, 0.5 and 1: the third pixel mixes both source
        // columns evenly, the others take one column alone.
        float u = static_cast<float>(x) / targetWidth, v = static_cast<float>(y) / targetHeight;
        float px = u * src.cols - 0.5f, py = v * src.rows - 0.5f;
        int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
        float fx = px - x0, fy = py - y0;
        uchar* dst = out.ptr<uchar>(targetHeight - 1 - y) + x * channels;
        for (int c = 0; c < channels; ++c) {
            float top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
            float bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
            dst[c] = static_cast<uchar>(std::lround(std::clamp(top * (1 - fy) + bottom * fy, 0.0f, 255.0f)));
        }
    }
    return std::make_shared<Texture>(out);
}

} // namespace Tovrel::Senvale::Utils
