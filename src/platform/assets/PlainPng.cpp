#include "platform/assets/PlainPng.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Tovrel::Senvale::Platform {

namespace {

uint32_t Be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool Is(const unsigned char* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

struct Span {
    const unsigned char* data;
    uint32_t size;
};

struct Inflater {
    z_stream z{};
    bool open = false;
    Inflater() { open = inflateInit(&z) == Z_OK; }
    ~Inflater() {
        if (open)
            inflateEnd(&z);
    }
};

int Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Any pixel size: byte by byte.
void Unfilter(int filter, const unsigned char* src, const unsigned char* prev, unsigned char* dst, size_t n,
              size_t bpp) {
    switch (filter) {
    case 0:
        std::memcpy(dst, src, n);
        break;
    case 1:
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<unsigned char>(src[i] + (i >= bpp ? dst[i - bpp] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<unsigned char>(src[i] + prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<unsigned char>(src[i] + (((i >= bpp ? dst[i - bpp] : 0) + prev[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<unsigned char>(
                src[i] + Paeth(i >= bpp ? dst[i - bpp] : 0, prev[i], i >= bpp ? prev[i - bpp] : 0));
        break;
    }
}

#ifdef __SSE2__
// Four bytes a pixel, red and blue swapped on the way: the pixel's four bytes at once in 16-bit lanes, pixels
// one after the other, as each depends on the one to its left.
__m128i Load4(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_shufflelo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128()),
                               _MM_SHUFFLE(3, 0, 1, 2));
}

__m128i Load4Kept(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

void Store4(unsigned char* p, __m128i v) {
    const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(p, &out, 4);
}

__m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Four pixels at once: red and blue swapped in each 32-bit lane.
__m128i Swap16(__m128i v) {
    const __m128i rb = _mm_and_si128(v, _mm_set1_epi32(0x00ff00ff));
    return _mm_or_si128(_mm_andnot_si128(_mm_set1_epi32(0x00ff00ff), v),
                        _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
}

// Sub (1), average (3) and Paeth (4). Sums are taken bytewise: the lanes' high bytes stay zero.
template <int filter>
void UnfilterLeft4(const unsigned char* src, const unsigned char* prev, unsigned char* dst, size_t n) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += 4) {
        const __m128i s = Load4(src + i);
        if constexpr (filter == 1) {
            a = _mm_add_epi8(s, a);
        } else if constexpr (filter == 3) {
            a = _mm_add_epi8(s, _mm_srli_epi16(_mm_add_epi16(a, Load4Kept(prev + i)), 1));
        } else {
            const __m128i b = Load4Kept(prev + i);
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
            const __m128i takeB = _mm_cmpeq_epi16(_mm_min_epi16(pb, pc), pb);
            const __m128i takeA = _mm_cmpeq_epi16(_mm_min_epi16(_mm_min_epi16(pa, pb), pc), pa);
            const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
            a = _mm_add_epi8(s, _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC)));
            c = b;
        }
        Store4(dst + i, a);
    }
}

void Unfilter4(int filter, const unsigned char* src, const unsigned char* prev, unsigned char* dst,
               size_t n) {
    switch (filter) {
    case 1:
        return UnfilterLeft4<1>(src, prev, dst, n);
    case 3:
        return UnfilterLeft4<3>(src, prev, dst, n);
    case 4:
        return UnfilterLeft4<4>(src, prev, dst, n);
    default:
        break;
    }
    // None (0) and up (2): whole vectors, the row above added as it is.
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = Swap16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        if (filter == 2)
            v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
    for (; i < n; i += 4) {
        __m128i v = Load4(src + i);
        if (filter == 2)
            v = _mm_add_epi8(v, Load4Kept(prev + i));
        Store4(dst + i, v);
    }
}
#endif

} // namespace

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ScratchBuffer::~ScratchBuffer() {
    Release();
}

void ScratchBuffer::Release() {
#ifdef __linux__
    if (data_)
        munmap(data_, capacity_);
#else
    delete[] data_;
#endif
    data_ = nullptr;
    capacity_ = 0;
}

unsigned char* ScratchBuffer::Hold(size_t size) {
    if (size <= capacity_ && data_)
        return data_;
    Release();
#ifdef __linux__
    const size_t page = size_t(sysconf(_SC_PAGESIZE)),
                 bytes = (std::max<size_t>(size, 1) + page - 1) / page * page;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(p);
    capacity_ = bytes;
#else
    data_ = new unsigned char[std::max<size_t>(size, 1)];
    capacity_ = std::max<size_t>(size, 1);
#endif
    return data_;
}

cv::Mat DecodePlainPng(const unsigned char* data, size_t size, ScratchBuffer& scratch) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 + 25 || std::memcmp(data, signature, 8) != 0)
        return {};
    // The chunks: IHDR first, the IDATs one after the other, IEND last. Ancillary chunks change nothing
    // the general decoder would show, except keyed transparency, which it turns into an alpha channel.
    uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<Span> idat;
    bool afterIdat = false, ended = false;
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = Be32(data + at);
        const unsigned char* type = data + at + 4;
        const unsigned char* body = data + at + 8;
        if (length > 0x7fffffffu || length > size - at - 12)
            return {};
        if (at == 8) {
            if (!Is(type, "IHDR") || length != 13)
                return {};
            width = Be32(body);
            height = Be32(body + 4);
            const int depth = body[8], colour = body[9];
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || depth != 8 ||
                (colour != 2 && colour != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return {};
            channels = colour == 6 ? 4 : 3;
        } else if (Is(type, "IDAT")) {
            if (afterIdat)
                return {};
            idat.push_back({body, length});
        } else {
            afterIdat = !idat.empty();
            if (Is(type, "IEND")) {
                ended = true;
                break;
            }
            const bool critical = (type[0] & 0x20) == 0;
            if ((critical && !Is(type, "PLTE")) || (Is(type, "tRNS") && channels == 3))
                return {};
        }
        at += 12 + size_t(length);
    }
    if (!ended || idat.empty())
        return {};

    const size_t rowBytes = size_t(width) * size_t(channels), stride = rowBytes + 1;
    if (stride > (size_t(1) << 30))
        return {}; // the caller's budgets refuse such pictures long before
    // Rows come out of the stream a few at a time, about 256 KB, and are unfiltered into the picture:
    // a large picture does not cost its size twice.
    const size_t batch = std::max<size_t>(1, std::min<size_t>(height, (size_t(1) << 18) / stride));
    unsigned char* const rowsFrom = scratch.Hold(batch * stride + rowBytes);
    unsigned char* const zeros = rowsFrom + batch * stride; // the row above the first
    std::memset(zeros, 0, rowBytes);
    cv::Mat out(int(height), int(width), CV_8UC(channels));
#ifdef MADV_POPULATE_WRITE
    // The picture's pages taken from the system in one call, rather than one fault at a time as the rows
    // arrive: a third less time for a fresh picture. Older kernels refuse, and the pages come as before.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE)),
                    begin = (uintptr_t(out.data) + page - 1) & ~(page - 1),
                    end = (uintptr_t(out.data) + out.total() * out.elemSize()) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif

    Inflater inflater;
    if (!inflater.open)
        return {};
    z_stream& z = inflater.z;
    inflateValidate(&z, 0); // the entry's CRC has covered these bytes
    size_t next = 0;
    bool streamEnded = false;
    // Fills the space given from the stream; false when the image data ends first or is damaged.
    auto fill = [&](unsigned char* to, size_t bytes) {
        z.next_out = to;
        z.avail_out = uInt(bytes);
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                if (next == idat.size())
                    return false;
                z.next_in = const_cast<Bytef*>(idat[next].data);
                z.avail_in = idat[next].size;
                ++next;
                continue;
            }
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                streamEnded = true;
                return z.avail_out == 0;
            }
            if (r != Z_OK)
                return false;
        }
        return true;
    };
    for (uint32_t y = 0; y < height;) {
        const size_t rows = std::min<size_t>(batch, height - y);
        if (!fill(rowsFrom, rows * stride))
            return {}; // fewer rows than the header says, or damaged
        for (size_t i = 0; i < rows; ++i, ++y) {
            unsigned char* row = rowsFrom + i * stride;
            const int filter = row[0];
            if (filter > 4)
                return {};
            unsigned char* src = row + 1;
            // Red and blue change places before unfiltering: the filters work on each byte of a pixel
            // with the same byte of its neighbours, so the order of a pixel's bytes does not matter.
            const unsigned char* prev = y > 0 ? out.ptr(int(y) - 1) : zeros;
#ifdef __SSE2__
            if (channels == 4) {
                Unfilter4(filter, src, prev, out.ptr(int(y)), rowBytes);
                continue;
            }
#endif
            for (size_t x = 0; x < rowBytes; x += size_t(channels))
                std::swap(src[x], src[x + 2]);
            Unfilter(filter, src, prev, out.ptr(int(y)), rowBytes, size_t(channels));
        }
    }
    // The stream ends with the last row, as the general decoder wants it to; more data after it, or none
    // to end it, is left to that decoder's verdict.
    unsigned char more;
    if (fill(&more, 1) || !streamEnded)
        return {};
    return out;
}

} // namespace Tovrel::Senvale::Platform
