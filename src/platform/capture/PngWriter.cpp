#include "platform/capture/PngWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "platform/base/Cores.h"
#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"

namespace Tovrel::Senvale::Platform {

namespace {

// A photo of the screen must be on disk within a frame or two, and one deflate stream over 720x1280 takes
// longer than that. So the rows are cut into strips that are filtered and deflated on several cores at once
// and joined into one stream, each strip ending on a byte boundary (a sync flush) the way parallel gzip
// joins its blocks. The file stays an ordinary PNG; only a few hundred bytes are lost per strip.
constexpr int kStripRows = 80;
constexpr int kDeflateLevel = 1; // the level OpenCV writes photos at: fast, and larger levels barely help

struct Strip {
    std::vector<uint8_t> bytes; // raw deflate data
    uLong adler = 1;            // of the filtered rows
    size_t length = 0;          // of the filtered rows
    bool ok = false;
};

// One row with the Up filter, in PNG's channel order (RGB(A) from OpenCV's BGR(A)).
void FilterRow(const uint8_t* row, const uint8_t* above, int width, int channels, uint8_t* out) {
    *out++ = 2; // Up
    if (channels == 1) {
        for (int x = 0; x < width; ++x)
            out[x] = uint8_t(row[x] - (above ? above[x] : 0));
        return;
    }
    for (int x = 0; x < width; ++x, row += channels, out += channels) {
        const uint8_t* up = above ? above + size_t(x) * channels : nullptr;
        out[0] = uint8_t(row[2] - (up ? up[2] : 0));
        out[1] = uint8_t(row[1] - (up ? up[1] : 0));
        out[2] = uint8_t(row[0] - (up ? up[0] : 0));
        if (channels == 4)
            out[3] = uint8_t(row[3] - (up ? up[3] : 0));
    }
}

void DeflateStrip(const cv::Mat& image, int y0, int y1, bool last, Strip& strip) {
    const int width = image.cols, channels = image.channels();
    const size_t rowBytes = size_t(width) * channels + 1;
    std::vector<uint8_t> filtered(rowBytes * size_t(y1 - y0));
    for (int y = y0; y < y1; ++y)
        FilterRow(image.ptr<uint8_t>(y), y > 0 ? image.ptr<uint8_t>(y - 1) : nullptr, width, channels,
                  filtered.data() + rowBytes * size_t(y - y0));
    strip.length = filtered.size();
    strip.adler = adler32(1, filtered.data(), uInt(filtered.size()));

    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
        return;
    strip.bytes.resize(deflateBound(&z, uLong(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    z.next_out = strip.bytes.data();
    z.avail_out = uInt(strip.bytes.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    strip.ok = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
    strip.bytes.resize(z.total_out);
    deflateEnd(&z);
}

void PutUint32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    PutUint32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    PutUint32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// 8-bit grey, BGR or BGRA.
std::vector<uint8_t> EncodeInStrips(const cv::Mat& image) {
    const int strips = (image.rows + kStripRows - 1) / kStripRows;
    std::vector<Strip> parts(static_cast<size_t>(strips));
    // Own threads rather than OpenCV's pool, so that a photo taken while the compositor keeps that pool busy
    // is not queued behind it.
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < strips; i = next++) {
            try {
                DeflateStrip(image, i * kStripRows, std::min(image.rows, (i + 1) * kStripRows),
                             i == strips - 1, parts[static_cast<size_t>(i)]);
            } catch (const std::bad_alloc&) {
                // The strip stays not ok, and the encoding fails as a whole.
            }
        }
    };
    const int helpers = std::min(strips, std::clamp(int(UsableCores()), 1, 8)) - 1;
    std::vector<std::thread> threads;
    try {
        for (int i = 0; i < helpers; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones there are, and this one, do all the strips.
    }
    work();
    for (auto& t : threads)
        t.join();
    uLong adler = 1;
    size_t total = 0;
    for (const Strip& part : parts) {
        if (!part.ok)
            return {};
        adler = adler32_combine(adler, part.adler, z_off_t(part.length));
        total += part.bytes.size();
    }

    std::vector<uint8_t> out;
    out.reserve(total + 1024);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    PutUint32(header, uint32_t(image.cols));
    PutUint32(header, uint32_t(image.rows));
    const uint8_t colourType = image.channels() == 1 ? 0 : image.channels() == 3 ? 2 : 6;
    const uint8_t rest[5] = {8, colourType, 0, 0,
                             0}; // depth, colour type, deflate, filter method 0, no interlace
    header.insert(header.end(), rest, rest + 5);
    PutChunk(out, "IHDR", header.data(), header.size());
    static const uint8_t kZlibHeader[2] = {0x78, 0x01};
    PutChunk(out, "IDAT", kZlibHeader, 2);
    for (const Strip& part : parts)
        PutChunk(out, "IDAT", part.bytes.data(), part.bytes.size());
    std::vector<uint8_t> trailer;
    PutUint32(trailer, uint32_t(adler));
    PutChunk(out, "IDAT", trailer.data(), trailer.size());
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace

std::vector<uint8_t> PngWriter::Encode(const cv::Mat& image) {
    std::vector<uint8_t> bytes;
    int channels = image.channels();
    if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4)) {
        Log::Error("PngWriter: cannot encode an empty or unsupported picture");
        return bytes;
    }
    try {
        // A strip's rows are handed to zlib at once, so its size must fit zlib's 32-bit lengths.
        if (image.depth() == CV_8U && (size_t(image.cols) * channels + 1) * kStripRows < (size_t(1) << 31))
            bytes = EncodeInStrips(image);
        else if (!cv::imencode(".png", image, bytes))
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
    std::string error;
    if (!WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        error)) {
        Log::Error("PngWriter: " + error);
        return false;
    }
    return true;
}

} // namespace Tovrel::Senvale::Platform
