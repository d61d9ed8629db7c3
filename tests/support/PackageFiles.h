#pragma once
#include <zip.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

// Writes a zip file holding entries exactly as given (names are not checked, so tests can make hostile
// packages), packed with deflate or, with `method` ZIP_CM_STORE, stored.
inline void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     zip_int32_t method = ZIP_CM_DEFAULT) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z)
        throw std::runtime_error("cannot create " + path);
    for (const auto& [name, bytes] : entries) {
        void* copy = malloc(bytes.size() ? bytes.size() : 1);
        memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* src = zip_source_buffer(z, copy, bytes.size(), 1);
        const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) : -1;
        if (index < 0 || zip_set_file_compression(z, zip_uint64_t(index), method, 0) < 0)
            throw std::runtime_error("cannot add " + name);
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("cannot write " + path);
}

// A PNG picture of one colour (BGRA).
inline std::string PngBytes(int width, int height, cv::Scalar bgra = {0, 0, 255, 255}) {
    cv::Mat m(height, width, CV_8UC4, bgra);
    std::vector<unsigned char> out;
    cv::imencode(".png", m, out);
    return std::string(out.begin(), out.end());
}

// A grey PNG of width x height zero pixels, compressed as it is made: a few kilobytes however many pixels
// it claims, the picture bomb a hostile package is made of.
inline std::string ZeroPng(uint32_t width, uint32_t height) {
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((v >> shift) & 0xff);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    z_stream z{};
    deflateInit(&z, 9);
    std::string row(width + 1, '\0'), packed;
    std::vector<unsigned char> buffer(1 << 16);
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}
