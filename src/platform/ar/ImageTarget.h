#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/ImageTargetTracker.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;

// A printed image the tracker looks for, placed in the scene. While the target is seen it carries an
// augmentation object: a fresh copy of its template, made when the target is found and destroyed at the end
// of the frame in which it is lost.
class ImageTarget : public Component {
public:
    SENVALE_COMPONENT(ImageTarget)

    ImageTarget() = default;
    // A copy is a new, unseen target with the same settings; listeners and the current copy stay behind.
    ImageTarget(const ImageTarget& other)
        : Component(other), targetName(other.targetName), augmentationTemplate(other.augmentationTemplate) {}
    ~ImageTarget() override;

    // The name under which the target's image is in the tracker's collection.
    std::string targetName;
    // The tree that is copied for each recognition. Kept inactive; the copies are switched on.
    SceneObject* augmentationTemplate = nullptr;

    // Raised in the camera phase, after the augmentation object has been made (found) and before it is
    // destroyed (lost).
    Event<ImageTarget*> found;
    Event<ImageTarget*> lost;

    const std::string& Name() const { return targetName; }
    // The copy made for the current recognition; nullptr while the target is not seen (and once its loss has
    // been reported).
    SceneObject* AugmentationObject() const { return augmentation_; }
    bool IsTracked() const { return tracked_; }
    // Where the target is in the camera frame (TL, TR, BR, BL) and the homography from the target image to
    // the frame, as of the last tracked frame.
    const TargetCorners& Corners() const { return corners_; }
    const cv::Matx33d& Homography() const { return homography_; }
    cv::Size ImageSize() const { return imageSize_; }

    // Enabled targets in the order they were enabled.
    static const std::vector<ImageTarget*>& Active();

    void VisitFields(FieldVisitor& v) override;

protected:
    void OnCreate() override;
    void OnEnable() override;
    void OnDisable() override;

private:
    friend class ImageTracker;
    void ReportFound(const TargetPose& pose, cv::Size imageSize);
    void ReportPose(const TargetPose& pose);
    void ReportLost();
    void DropAugmentation();

    SceneObject* augmentation_ = nullptr;
    bool tracked_ = false;
    TargetCorners corners_{};
    cv::Matx33d homography_ = cv::Matx33d::eye();
    cv::Size imageSize_;
};

} // namespace Tovrel::Senvale::Platform
