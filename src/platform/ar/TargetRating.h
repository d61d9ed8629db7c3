#pragma once
#include <array>
#include <string>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// How well a target image suits recognition, decided when it is loaded: the target's own distinct features
// are looked for again in four views of it, each as a camera sees a print near the tracker's limits. How many
// are found again predicts how the tracker does under the same conditions (the table in
// docs/tracker-figures.md measures one against the other), where the number of features alone does not: a
// picture with a thousand corners that all vanish in dim light tracks poorly.
struct TargetRating {
    // small: about 86 px on its shorter side; tilted: 55 degrees; blurred: 15 px of motion; dim: a fifth of
    // its contrast, darker, with sensor noise.
    static constexpr const char* kViewNames[4] = {"small", "tilted", "blurred", "dim"};

    int features = 0;           // distinct corner features
    double spread = 0;          // share of the image's grid cells that hold features, 0..1
    std::array<int, 4> views{}; // distinct features found again in each view, in kViewNames' order
    int stars = 0;              // 0..5
    bool poor = false;          // will be slow to recognise or easy to lose

    int FoundAgain() const { return views[0] + views[1] + views[2] + views[3]; }
    // The view with the fewest features found again.
    const char* Weakest() const;
    // "4 of 5 stars: 812 features, found again small 8, tilted 32, blurred 22, dim 35"
    std::string Describe() const;
};

// Rates a target's working picture (grey or colour, at the size the tracker describes it).
TargetRating RateTarget(const cv::Mat& picture);

} // namespace Tovrel::Senvale::Platform
