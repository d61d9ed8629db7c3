// A package's picture: any bytes, with the header's size kept within a small budget as the package reader
// does before it decodes. The plain decoder either leaves a picture to the general decoder or gives exactly
// what the general decoder gives for the same bytes, whenever that one takes them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "FuzzSupport.h"
#include "platform/assets/PlainPng.h"

using namespace Tovrel::Senvale::Platform;

namespace {
constexpr uint64_t kFuzzPixels = 512 * 512; // the fuzzer's budget: small pictures keep it fast
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tovrel::Senvale::Fuzzing::Quiet();
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        auto be32 = [&](size_t at) {
            return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                   uint32_t(data[at + 3]);
        };
        if (uint64_t(be32(16)) * be32(20) > kFuzzPixels)
            return 0;
    }
    static ScratchBuffer scratch; // kept between inputs, as a package keeps it between its pictures
    const cv::Mat plain = DecodePlainPng(data, size, scratch);
    if (plain.empty())
        return 0;
    if (plain.depth() != CV_8U || (plain.channels() != 3 && plain.channels() != 4) ||
        uint64_t(plain.total()) > kFuzzPixels)
        std::abort();
    // The general decoder checks CRCs and Adler-32, which the plain one leaves to the zip entry's CRC: it
    // may refuse what the plain one took, but what both take must be the same picture.
    cv::Mat general;
    try {
        general =
            cv::imdecode(cv::Mat(1, int(size), CV_8U, const_cast<uint8_t*>(data)), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return 0;
    }
    if (general.empty())
        return 0;
    if (general.size() != plain.size() || general.type() != plain.type() ||
        cv::norm(general, plain, cv::NORM_INF) != 0)
        std::abort();
    return 0;
}
