/*
 * Checks DecodePlainPng against PNG files put together byte by byte in memory. MakePng turns a
 * PngShape and a seed into a file, with Chunk framing each part of it. The first test demands the
 * same pixels that cv::imdecode gives. The second bends the shape or the finished bytes and
 * expects an empty Mat, the sign that the picture is left to the general decoder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "platform/assets/PlainPng.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0d.
void Be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xff);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
    Be32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so the two are joined before it is
    // taken.
    std::string body = std::string(type, 4) + data;
    out += body;
    Be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// The defaults describe a valid 8-bit RGBA picture, so a test names its size and only what it
// wants different.
struct PngShape {
    uint32_t width, height;
    int colour = 6; // 2 RGB, 6 RGBA, 0 grey, 3 palette
    int depth = 8;
    int interlace = 0;
    int level = 6;           // deflate level; 0 stores
    size_t idatBytes = 1000; // the stream cut into IDATs of this size
    int filter = -1;         // every row's filter; -1: each row its own, 0 to 4 in turn
    size_t rowsMissing = 0;
    size_t rowsMore = 0;      // data for rows the header does not have
    bool streamEnds = true;   // false: the deflate stream is cut after its last row
    std::string before = {};  // chunks between IHDR and the first IDAT
    std::string between = {}; // chunk between the first two IDATs
    bool end = true;
};

// Rows of random bytes under any filter are a valid PNG: the filters are undone, whatever they were.
std::string MakePng(const PngShape& s, uint32_t seed) {
    // Grey and palette both have one sample per pixel. Width 8 as RGBA gives 8 * 4 * 1 = 32 bytes
    // a row, or 64 at depth 16.
    const int channels = s.colour == 6 ? 4 : s.colour == 2 ? 3 : 1;
    const size_t rowBytes = size_t(s.width) * channels * (s.depth / 8);
    std::mt19937 rng(seed);
    std::string raw;
    // With height 8, rowsMissing 1 stops after 7 rows and rowsMore 1 after 9, while the header
    // still says 8.
    for (uint32_t y = 0; y + s.rowsMissing < s.height + s.rowsMore; ++y) {
        raw += char(s.filter >= 0 ? s.filter : int(y % 5));
        for (size_t i = 0; i < rowBytes; ++i)
            raw += char(rng() & 0xff);
    }
    // Goes into compress2 as the room available and comes back as the length written, hence the
    // resize after it.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), s.level);
    packed.resize(packedSize);
    if (!s.streamEnds) {
        z_stream z{};
        deflateInit(&z, s.level);
        z.next_in = reinterpret_cast<Bytef*>(raw.data());
        z.avail_in = uInt(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = uInt(compressBound(uLong(raw.size())));
        packed.resize(z.avail_out);
        // A sync flush puts out the rows but neither a final block nor the checksum, so only the
        // end of the stream is lacking.
        deflate(&z, Z_SYNC_FLUSH);
        packed.resize(packed.size() - z.avail_out);
        deflateEnd(&z);
    }
    std::string header;
    Be32(header, s.width);
    Be32(header, s.height);
    header += char(s.depth);
    header += char(s.colour);
    // The compression and filter methods, both 0. Without the explicit length the string would
    // stop at the first NUL and be empty.
    header += std::string("\0\0", 2);
    header += char(s.interlace);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    Chunk(png, "IHDR", header);
    png += s.before;
    // The chunk in between follows the first IDAT, so it splits the image data only when the
    // stream is longer than idatBytes.
    for (size_t at = 0; at < packed.size(); at += s.idatBytes) {
        Chunk(png, "IDAT", packed.substr(at, s.idatBytes));
        if (at == 0)
            png += s.between;
    }
    if (s.end)
        Chunk(png, "IEND", "");
    return png;
}

cv::Mat Plain(const std::string& png) {
    ScratchBuffer scratch;
    return DecodePlainPng(reinterpret_cast<const unsigned char*>(png.data()), png.size(), scratch);
}

// The Mat only wraps the bytes, and its constructor wants a mutable pointer, hence the const_cast.
// IMREAD_UNCHANGED keeps the alpha channel; without it RGBA pictures would come back with three
// channels and the types would differ.
cv::Mat General(const std::string& png) {
    return cv::imdecode(cv::Mat(1, int(png.size()), CV_8U, const_cast<char*>(png.data())),
                        cv::IMREAD_UNCHANGED);
}

} // namespace

TEST(PlainPng, DecodesAsTheGeneralDecoderDoes) {
    std::string chunk;
    Chunk(chunk, "tEXt", std::string("Comment\0hi", 10));
    std::vector<PngShape> shapes;
    // 2 colours, 6 sizes and 6 filter choices make 72 shapes. At 1x1 the filters have neither a
    // left pixel nor a row above to refer to.
    for (int colour : {2, 6})
        for (auto [w, h] :
             {std::pair<uint32_t, uint32_t>{1, 1}, {2, 3}, {3, 7}, {5, 2}, {17, 40}, {381, 400}})
            for (int filter : {-1, 0, 1, 2, 3, 4})
                shapes.push_back({.width = w, .height = h, .colour = colour, .filter = filter});
    shapes.push_back({.width = 381, .height = 381, .level = 0, .idatBytes = 8192}); // stored, as noise is
    shapes.push_back({.width = 64, .height = 64, .idatBytes = 1 << 20, .before = chunk});
    // Nine rows of 28 bytes, nearly all noise, cut into IDATs of 7: the stream has to be carried
    // across dozens of chunk borders.
    shapes.push_back({.width = 9, .height = 9, .colour = 2, .idatBytes = 7});
    uint32_t seed = 1;
    // The 381x400 RGB pictures come before the 1x1 RGBA ones, so leftovers of a large picture
    // would show in a small one.
    ScratchBuffer scratch; // kept from picture to picture, as a package does
    for (const PngShape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " colour " << s.colour << " filter "
                                        << s.filter << " level " << s.level);
        const std::string png = MakePng(s, seed++);
        const cv::Mat general = General(png);
        ASSERT_FALSE(general.empty());
        const cv::Mat plain =
            DecodePlainPng(reinterpret_cast<const unsigned char*>(png.data()), png.size(), scratch);
        // Type and size must agree before cv::norm can compare. The infinity norm is the largest
        // difference in any channel, so 0 means identical pixels.
        ASSERT_EQ(plain.type(), general.type());
        ASSERT_EQ(plain.size(), general.size());
        EXPECT_EQ(cv::norm(plain, general, cv::NORM_INF), 0);
    }
    // A picture as our own encoder writes it, its filters chosen row by row.
    cv::Mat gradient(120, 90, CV_8UC4);
    // The channels peak at 178, 119, 208 and 255, so nothing wraps, and alpha varies as well.
    for (int y = 0; y < gradient.rows; ++y)
        for (int x = 0; x < gradient.cols; ++x)
            gradient.at<cv::Vec4b>(y, x) = {uchar(x * 2), uchar(y), uchar(x + y), uchar(255 - x)};
    std::vector<unsigned char> encoded;
    cv::imencode(".png", gradient, encoded);
    const cv::Mat plain = DecodePlainPng(encoded.data(), encoded.size(), scratch);
    ASSERT_EQ(plain.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(plain, gradient, cv::NORM_INF), 0);
}

TEST(PlainPng, LeavesOtherKindsAndAnythingOutOfTheOrdinaryToTheGeneralDecoder) {
    std::string palette, transparency;
    Chunk(palette, "PLTE", std::string(6, '\x10'));
    Chunk(transparency, "tRNS", std::string(6, '\0'));
    // An upper-case first letter marks a chunk as critical: a decoder that does not know it may
    // not skip it, unlike tEXt.
    std::string unknownCritical;
    Chunk(unknownCritical, "ZZZZ", "x");
    const struct {
        const char* title;
        PngShape shape;
    } cases[] = {
        {"grey", {.width = 8, .height = 8, .colour = 0}},
        {"palette", {.width = 8, .height = 8, .colour = 3, .before = palette}},
        {"16 bits", {.width = 8, .height = 8, .depth = 16}},
        {"interlaced", {.width = 8, .height = 8, .interlace = 1}},
        {"keyed transparency", {.width = 8, .height = 8, .colour = 2, .before = transparency}},
        {"rows missing", {.width = 8, .height = 8, .rowsMissing = 1}},
        {"rows more", {.width = 8, .height = 8, .rowsMore = 1}},
        {"a stream that does not end", {.width = 8, .height = 8, .streamEnds = false}},
        {"a filter that does not exist", {.width = 8, .height = 8, .filter = 5}},
        {"no end", {.width = 8, .height = 8, .end = false}},
        {"image data cut by another chunk",
         {.width = 40, .height = 40, .idatBytes = 100, .between = palette}},
        {"an unknown critical chunk", {.width = 8, .height = 8, .before = unknownCritical}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_TRUE(Plain(MakePng(c.shape, 7)).empty());
    }
    const std::string good = MakePng({.width = 8, .height = 8}, 7);
    // 8 leaves the signature alone, 30 ends inside the CRC of IHDR, and the last cut takes only
    // the final byte of IEND.
    for (size_t cut : {size_t(0), size_t(8), size_t(30), good.size() / 2, good.size() - 1})
        EXPECT_TRUE(Plain(good.substr(0, cut)).empty()) << "cut at " << cut;
    std::string hugeChunk = good;
    // 8 bytes of signature and 4 + 4 + 13 + 4 of IHDR put it at 33. The length becomes over two
    // billion, far past the end of the data.
    hugeChunk[33] = '\x7f'; // the first IDAT's length
    EXPECT_TRUE(Plain(hugeChunk).empty());
    std::string damagedStream = good;
    // 33 plus 4 bytes of length and 4 of type is 41. 0xff names a compression method other than
    // deflate, and the chunk's CRC no longer fits either.
    damagedStream[41] = '\xff'; // the stream's header
    EXPECT_TRUE(Plain(damagedStream).empty());
    // The unchanged file decodes, so the refusals above come from the changes made to it.
    EXPECT_FALSE(Plain(good).empty());
}
