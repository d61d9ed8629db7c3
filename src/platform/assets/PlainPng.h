#pragma once
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// Decodes the kinds of PNG that packages hold, 8-bit RGB and RGBA without interlacing, straight into the
// picture it becomes (BGR or BGRA, as cv::imdecode gives). For bytes already known intact (a package
// entry whose zip CRC was checked): the chunks' CRCs and the stream's Adler-32 are not checked again.
// Returns an empty picture for every other kind and for anything out of the ordinary, which the general
// decoder then takes, with its own checks and its own verdict. scratch is kept between calls, so that a
// package's pictures share one buffer of a few rows. The caller has checked the picture's size against its
// budgets.
cv::Mat DecodePlainPng(const unsigned char* data, size_t size, std::vector<unsigned char>& scratch);

} // namespace Tovrel::Senvale::Platform
