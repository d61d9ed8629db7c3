#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// Seeded images for synthetic scenes, demos, tests and benchmarks. The same seed and size always give the
// same pixels, so sequences built from them are reproducible.
class ProceduralImage {
public:
    // A printed-poster-like image: gradient ground, random filled shapes, lines and words. Rich in corners
    // so it makes a good image target. BGR.
    static cv::Mat Target(std::uint64_t seed, cv::Size size = {640, 480});
    // A cluttered but calm room-like background: soft blobs, some edges and fine noise. Has features of its
    // own (so a recogniser must not be fooled by texture alone) but shares none with Target images. BGR.
    static cv::Mat Background(std::uint64_t seed, cv::Size size);
    // Gaussian noise around mid grey. BGR.
    static cv::Mat Noise(std::uint64_t seed, cv::Size size, double sigma = 40);
    // One flat colour. BGR.
    static cv::Mat Flat(cv::Size size, cv::Scalar bgr);
};

} // namespace Tovrel::Senvale::Platform
