#pragma once
#include <cstddef>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// Memory that is written before it is read, taken from the system rather than the heap: kept from one use
// to the next, it does not hold freed memory around it back from the system, as a heap block would.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(ScratchBuffer&& other) noexcept;
    ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
    ~ScratchBuffer();
    // At least size bytes; what they held is not kept when the buffer grows. Throws std::bad_alloc.
    unsigned char* Hold(size_t size);
    unsigned char* Data() const { return data_; }
    size_t Capacity() const { return capacity_; }

private:
    void Release();
    unsigned char* data_ = nullptr;
    size_t capacity_ = 0;
};

// Decodes the kinds of PNG that packages hold, 8-bit RGB and RGBA without interlacing, straight into the
// picture it becomes (BGR or BGRA, as cv::imdecode gives). For bytes already known intact (a package
// entry whose zip CRC was checked): the chunks' CRCs and the stream's Adler-32 are not checked again.
// Returns an empty picture for every other kind and for anything out of the ordinary, which the general
// decoder then takes, with its own checks and its own verdict. scratch is kept between calls, so that a
// package's pictures share one buffer of a few rows. The caller has checked the picture's size against its
// budgets.
cv::Mat DecodePlainPng(const unsigned char* data, size_t size, ScratchBuffer& scratch);

} // namespace Tovrel::Senvale::Platform
