#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace Tovrel::Senvale::App {

// Content made on the spot for the demo and for tests of the whole viewer: target images, short videos
// with sound, the lists and the configuration document of a content folder.
struct DemoClip {
    std::string name;
    bool portrait = true;
    cv::Scalar colour;   // BGR ground of the picture
    double toneHz = 440; // the clip's sound
    double seconds = 8;
    bool loop = false;
    int width = 0, height = 0; // 0: 360x480 portrait, 480x360 landscape
};

// The target image of a clip: a poster rich in corners, upright for a portrait clip.
cv::Mat DemoTargetImage(const DemoClip& clip, int index);

// An H.264 + AAC clip: the clip's name, a running second counter and a moving block over its colour,
// with a steady tone. false when it cannot be written.
bool WriteDemoClip(const std::string& file, const DemoClip& clip);

// Writes config.json, videos.json and effects.json for the clips (served from base, videos under
// videos/NAME.mp4) into folder.
void WriteDemoLists(const std::string& folder, const std::string& base, const std::vector<DemoClip>& clips);

} // namespace Tovrel::Senvale::App
