/*
 * Turns pictures into ORB feature sets in one common pixel space, and stores grey pictures
 * losslessly through zlib. Both DetectInto forms run a detector and pass its result to
 * AppendFeatures, which maps it by scale and offset and adds it to the caller's set. TargetPyramid
 * does this for one shrunken copy of a target after another and gathers the results in a single
 * set. Entry i of the point, angle and size lists and row i of the descriptors must describe the
 * same feature, so they grow together. PackPicture and UnpackPicture are exact inverses and have
 * to change together.
 */
#include "platform/ar/TargetFeatures.h"

#include <algorithm>
#include <cmath>

#include <zlib.h>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::Platform {

// Releasing the matrix only drops this set's reference, so another matrix sharing the descriptor
// rows keeps them.
void FeatureSet::Clear() {
    points.clear();
    angles.clear();
    sizes.clear();
    heights.clear();
    descriptors.release();
}

namespace Features {

namespace {
constexpr int kPatchSize = 31;
// ORB keeps features this far from an image's edge; a level framed by this much loses none of its own.
constexpr int kLevelBorder = kPatchSize + 1;
// Corners on a small level are few and weak; a lower FAST threshold still finds enough of them.
constexpr int kTargetFastThreshold = 12;

// Rows of more below rows; never concatenated in place, which would read from the reallocated result.
void Append(cv::Mat& rows, const cv::Mat& more) {
    // The first batch is taken over by sharing its data. It also has to bypass vconcat, which
    // rejects inputs with different column counts.
    if (rows.empty()) {
        rows = more;
        return;
    }
    cv::Mat joined;
    cv::vconcat(rows, more, joined);
    rows = joined;
}
} // namespace

void ToGray(const cv::Mat& in, cv::Mat& out) {
    if (in.channels() == 3)
        cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
    else if (in.channels() == 4)
        cv::cvtColor(in, out, cv::COLOR_BGRA2GRAY);
    else
        out = in;
    // The depth change allocates a new buffer, so a picture shared with in by the assignment above
    // keeps its own pixels.
    if (!out.empty() && out.depth() != CV_8U)
        out.convertTo(out, CV_8U);
}

cv::Ptr<cv::ORB> MakeOrb(int features, int levels, int fastThreshold) {
    return cv::ORB::create(std::max(1, features), float(kLevelScale), std::max(1, levels), kPatchSize, 0, 2,
                           cv::ORB::HARRIS_SCORE, kPatchSize, fastThreshold);
}

namespace {
void AppendFeatures(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors, float scale,
                    cv::Point2f offset, FeatureSet& out) {
    // Without keypoints there are no descriptor rows to join, and vconcat would throw on an empty
    // matrix.
    if (keypoints.empty())
        return;
    for (const auto& k : keypoints) {
        out.points.push_back(k.pt * scale + offset);
        // A uniform scale and a shift turn nothing, so the angle carries over unchanged. Heights
        // are left to TargetPyramid.
        out.angles.push_back(k.angle);
        out.sizes.push_back(k.size * scale);
    }
    Append(out.descriptors, descriptors);
}
} // namespace

void DetectInto(cv::ORB& orb, const cv::Mat& image, const cv::Mat& mask, float scale, cv::Point2f offset,
                FeatureSet& out) {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    if (mask.empty())
        orb.detectAndCompute(image, cv::noArray(), keypoints, descriptors);
    else
        orb.detectAndCompute(image, mask, keypoints, descriptors);
    AppendFeatures(keypoints, descriptors, scale, offset, out);
}

void DetectInto(LevelOrb& orb, const cv::Mat& image, const cv::Mat& mask, float scale, cv::Point2f offset,
                FeatureSet& out) {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb.DetectAndCompute(image, mask, keypoints, descriptors);
    AppendFeatures(keypoints, descriptors, scale, offset, out);
}

FeatureSet TargetPyramid(const cv::Mat& work, int smallestSide, int levelBudget, int minLevelBudget) {
    FeatureSet out;
    const int side = std::min(work.cols, work.rows);
    const double background = cv::mean(work)[0];
    for (int level = 0;; ++level) {
        double s = std::pow(kLevelScale, -level);
        // Level 0 is exempt, so even a target smaller than smallestSide yields one level. With
        // sides of 300 and 100, level 6 (about 100.5) is the last and level 7 (about 83.7) ends
        // the loop.
        if (level > 0 && side * s < smallestSide)
            break;
        cv::Size size(std::max(1, int(std::lround(work.cols * s))),
                      std::max(1, int(std::lround(work.rows * s))));
        cv::Mat scaled;
        // Each level is shrunk from the full working picture, not from the level before, so
        // resampling loss does not build up.
        if (level == 0)
            scaled = work;
        else
            cv::resize(work, scaled, size, 0, 0, cv::INTER_AREA);
        cv::Mat framed;
        cv::copyMakeBorder(scaled, framed, kLevelBorder, kLevelBorder, kLevelBorder, kLevelBorder,
                           cv::BORDER_CONSTANT, cv::Scalar(background));
        // Corners only on the target itself; the frame's edge would be a corner of its own.
        cv::Mat mask(framed.size(), CV_8U, cv::Scalar(0));
        mask(cv::Rect(kLevelBorder + 2, kLevelBorder + 2, std::max(0, size.width - 4),
                      std::max(0, size.height - 4)))
            .setTo(255);
        int budget = std::max(minLevelBudget, int(std::lround(levelBudget * s)));
        FeatureSet level_;
        // Pixel centres map as x_work = (x_level + 0.5) / s - 0.5.
        float inv = float(1 / s);
        auto orb = MakeOrb(budget, 1, kTargetFastThreshold);
        // The offset removes the border and shifts by half a pixel in one step. At level 1 (inv
        // 1.2), framed x = 42 gives 42 * 1.2 - 31.5 * 1.2 - 0.5 = 12.1.
        DetectInto(*orb, framed, mask, inv,
                   cv::Point2f(-kLevelBorder + 0.5f, -kLevelBorder + 0.5f) * inv - cv::Point2f(0.5f, 0.5f),
                   level_);
        // An empty level is skipped, but smaller ones are still tried.
        if (level_.Count() == 0)
            continue;
        out.points.insert(out.points.end(), level_.points.begin(), level_.points.end());
        out.angles.insert(out.angles.end(), level_.angles.begin(), level_.angles.end());
        out.sizes.insert(out.sizes.end(), level_.sizes.begin(), level_.sizes.end());
        out.heights.insert(out.heights.end(), level_.points.size(), float(side * s));
        Append(out.descriptors, level_.descriptors);
    }
    return out;
}

// Each row as its difference from the row above, so that flat and evenly shaded areas become runs of
// zeros, deflated at the quickest level matching runs only.
bool PackPicture(const cv::Mat& picture, std::vector<uchar>& out) {
    if (picture.empty() || picture.type() != CV_8U)
        return false;
    const int cols = picture.cols;
    std::vector<uchar> rows(picture.total());
    for (int y = 0; y < picture.rows; ++y) {
        const uchar* row = picture.ptr<uchar>(y);
        const uchar* up = y > 0 ? picture.ptr<uchar>(y - 1) : nullptr;
        uchar* o = rows.data() + size_t(y) * cols;
        // Differences wrap modulo 256: 10 below 250 is stored as 16, and unpacking gets 10 back
        // from 16 + 250. The top row is stored as it is.
        for (int x = 0; x < cols; ++x)
            o[x] = uchar(row[x] - (up ? up[x] : 0));
    }
    z_stream zs{};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        return false;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    out.resize(deflateBound(&zs, uLong(rows.size())));
    zs.next_in = rows.data();
    zs.avail_in = uInt(rows.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    out.shrink_to_fit();
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

cv::Mat UnpackPicture(const std::vector<uchar>& packed, cv::Size size) {
    if (packed.empty() || size.width <= 0 || size.height <= 0)
        return {};
    cv::Mat picture(size, CV_8U);
    // length goes in as the buffer's capacity and comes back as the bytes written, so too much
    // data fails in uncompress and too little fails the comparison.
    uLongf length = uLongf(picture.total());
    if (uncompress(picture.data, &length, packed.data(), uLong(packed.size())) != Z_OK ||
        length != picture.total())
        return {};
    // Rows are restored from the top down, because each one adds to the already restored row
    // above.
    for (int y = 1; y < picture.rows; ++y) {
        uchar* row = picture.ptr<uchar>(y);
        const uchar* up = picture.ptr<uchar>(y - 1);
        for (int x = 0; x < picture.cols; ++x)
            row[x] = uchar(row[x] + up[x]);
    }
    return picture;
}

} // namespace Features

} // namespace Tovrel::Senvale::Platform
