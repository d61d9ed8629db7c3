/*
 * Keeps the list of enabled targets and turns the tracker's reports into scene changes.
 * ReportFound makes a copy of the template under the target, ReportPose refreshes the pose, and
 * ReportLost or disabling the target removes the copy.
 */
#include "platform/ar/ImageTarget.h"

#include <algorithm>

#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::vector<ImageTarget*>& Registry() {
    static std::vector<ImageTarget*> targets;
    return targets;
}
} // namespace

const std::vector<ImageTarget*>& ImageTarget::Active() {
    return Registry();
}

// Also here: a scene torn down without switching its objects off must not leave stale entries.
ImageTarget::~ImageTarget() {
    std::erase(Registry(), this);
}

void ImageTarget::VisitFields(FieldVisitor& v) {
    v.Value("targetName", targetName);
    v.Ref("augmentationTemplate", augmentationTemplate);
}

void ImageTarget::OnCreate() {
    if (augmentationTemplate)
        augmentationTemplate->SetActive(false);
}

void ImageTarget::OnEnable() {
    auto& all = Registry();
    if (std::find(all.begin(), all.end(), this) == all.end())
        all.push_back(this);
}

void ImageTarget::OnDisable() {
    std::erase(Registry(), this);
    // A target switched off is no longer followed; its copy goes without a loss report, as nobody listens.
    DropAugmentation();
    tracked_ = false;
}

void ImageTarget::ReportFound(const TargetPose& pose, cv::Size imageSize) {
    DropAugmentation();
    tracked_ = true;
    imageSize_ = imageSize;
    ReportPose(pose);
    // The copy's local transform is reset so that it sits at the target's own origin, wherever the
    // template was placed. It is stored before found is raised, so listeners can already reach it.
    if (augmentationTemplate) {
        SceneObject* copy = SceneObject::Clone(*augmentationTemplate, &Placement());
        Transform& t = copy->Placement();
        t.positionInParent = Vector3::Zero();
        t.rotationInParent = Quaternion::Identity();
        t.scaleInParent = Vector3::One();
        copy->SetActive(true);
        augmentation_ = copy;
    }
    found.Invoke(this);
}

void ImageTarget::ReportPose(const TargetPose& pose) {
    corners_ = pose.corners;
    homography_ = pose.homography;
}

void ImageTarget::ReportLost() {
    tracked_ = false;
    // Listeners still see the copy here, though IsTracked is already false.
    lost.Invoke(this);
    DropAugmentation();
}

void ImageTarget::DropAugmentation() {
    // A copy already destroyed elsewhere is not destroyed twice; clearing the pointer makes
    // repeated calls harmless.
    if (augmentation_ && !augmentation_->IsDestroyed())
        Destroy(augmentation_);
    augmentation_ = nullptr;
}

} // namespace Tovrel::Senvale::Platform
