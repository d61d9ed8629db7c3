#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/TargetFeatures.h"
#include "platform/ar/TargetRating.h"
#include "platform/ar/TrackerGeometry.h"
#include "platform/ar/TrackerSettings.h"

namespace Tovrel::Senvale::Platform {

// The targets a tracker knows, each described once as it is added (features to recognise it by, points to
// follow, samples of its appearance, its picture packed) and rated, with the descriptor index that frame
// features are matched against. Targets keep their index in the order they were added.
class TargetCollection {
public:
    struct Target {
        std::string name;
        std::string source;
        cv::Size size;      // of the image as given
        cv::Matx33d toWork; // given image pixels -> working image pixels
        cv::Size workSize;  // of the working picture: grey, longer side about targetWorkingSize
        // The working picture packed without loss: a large collection holds only this for the targets that
        // are neither being confirmed nor followed. Shared by the copies another collection takes.
        std::shared_ptr<const std::vector<uchar>> packedWork;
        // The working picture and its halvings, for rendering at the camera's scale: unpacked while the
        // target has a track, let go at the end of the frame in which it has none.
        std::vector<cv::Mat> levels;
        FeatureSet features;                  // given-image pixels, every level of the pyramid
        std::vector<cv::Point2f> trackPoints; // given-image pixels
        std::vector<cv::Point2f> samplePoints;
        std::vector<float> sampleValues; // zero mean
        TargetRating rating;
        TargetCorners corners;

        // Correlation of the view at pose h (target pixels -> frame pixels) with the target's appearance.
        double Appearance(const cv::Matx33d& h, const GrayView& view) const;
    };

    // A frame feature that looks like one of a target's.
    struct Match {
        int target;
        int feature;
        cv::Point2f frame;
        float angle; // frame feature's orientation minus the target feature's, degrees
        float scale; // frame feature's size over the target feature's
    };

    struct TargetSource {
        std::string name;
        cv::Mat image;
        std::string source; // names the image in messages
    };

    // Which targets' features a match may land on: all, or only those small enough that a tile of the
    // full-size frame is what looks for them.
    enum class Sizes { All, TileSized };

    explicit TargetCollection(const TrackerSettings& settings);
    ~TargetCollection();
    TargetCollection(const TargetCollection&) = delete;
    TargetCollection& operator=(const TargetCollection&) = delete;

    // Adds a target; false with a clear error text for an unusable image or a name already taken.
    bool Add(const std::string& name, const cv::Mat& image, std::string& error, const std::string& source);
    bool AddFile(const std::string& path, std::string& error);
    int AddFolder(const std::string& folder, std::string& error);
    // With warnings given, neither errors nor warnings are logged: the caller reports them.
    int AddMany(const std::vector<TargetSource>& targets, std::vector<std::string>& errors, bool searchSoon,
                std::vector<std::string>* warnings = nullptr);
    // -1 when other describes targets differently (nothing is added).
    int AddFrom(const TargetCollection& other);

    int Count() const { return int(targets_.size()); }
    const Target& operator[](int target) const { return *targets_[target]; }
    std::vector<std::string> Names() const;
    const TargetRating* Rating(const std::string& name) const;
    cv::Size Size(const std::string& name) const;
    static TargetRating RateImage(const cv::Mat& image);

    // Two targets the matcher could take for one another: enough of one's features match the other's in a
    // layout that one view of a plane gives (on one homography).
    struct LookAlike {
        std::string first, second;
        int shared = 0; // features of first on that homography
    };
    std::vector<LookAlike> LookAlikes() const;

    // The target with its pictures unpacked (until PackUnless lets go of them).
    const Target& Unpacked(int target);
    // Lets go of the pictures of every unpacked target that keep does not hold on to.
    void PackUnless(const std::function<bool(int)>& keep);

    // Builds the index again if targets were added since it was built.
    void UpdateIndex();
    bool Indexed() const { return coarseIndex_ != nullptr; }
    // Appends the matches of frame features with the features of the wanted targets (by index) to out.
    void MatchFeatures(const FeatureSet& frame, Sizes sizes, const std::vector<char>& wanted,
                       std::vector<Match>& out) const;

private:
    struct Index;
    struct Built;
    // Builds count targets on up to 8 threads (build(i, error, warning) makes the i-th, label(i) names it
    // should it throw), in index order.
    std::vector<Built>
    BuildAll(size_t count,
             const std::function<std::unique_ptr<Target>(size_t, std::string&, std::string&)>& build,
             const std::function<std::string(size_t)>& label) const;
    // Safe to call from several threads at once: reads only the settings.
    std::unique_ptr<Target> BuildTarget(const std::string& name, const cv::Mat& image,
                                        const std::string& source, std::string& error,
                                        std::string& warning) const;
    bool MakeTargetModel(Target& target, const cv::Mat& image, const std::string& label, std::string& error,
                         std::string& warning) const;
    // Adds a built target (logging warning), or logs error when there is none or its name is taken; log false
    // leaves both to the caller.
    bool Insert(std::unique_ptr<Target> target, std::string& error, const std::string& warning,
                bool log = true);
    static std::string Label(const std::string& name, const std::string& source);
    void BuildIndex();

    TrackerSettings settings_;
    std::vector<std::unique_ptr<Target>> targets_;
    std::vector<int> unpacked_; // targets whose pictures are unpacked
    std::unique_ptr<Index> coarseIndex_, fineIndex_;
    bool indexDirty_ = true;
};

} // namespace Tovrel::Senvale::Platform
