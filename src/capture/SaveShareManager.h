#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureCore.h"
#include "platform/base/Texture.h"

namespace Tovrel::Utils::CaptureAndShare {

// Hands photos and videos to the gallery and the share sheet. A save gives true when the storage
// permission is granted; saveCallback later gets the gallery's error text ("" when saved).
class SaveShareManager {
public:
    static constexpr int CodeVersion = 102;

    static bool SavePhoto(const std::vector<uint8_t>& subjectBytes, const std::string& fileAlbum,
                          const std::string& filename, StringCallback saveCallback);
    static bool SavePhoto(const std::string& subjectPath, const std::string& fileAlbum,
                          const std::string& filename, StringCallback saveCallback);
    static bool SavePhoto(const std::shared_ptr<Senvale::Platform::Texture>& subjectTexture,
                          const std::string& fileAlbum, const std::string& filename,
                          StringCallback saveCallback);
    static bool SaveVideo(const std::string& subjectPath, const std::string& fileAlbum,
                          const std::string& filename, StringCallback saveCallback);

    static void ShareContent(const std::string& subjectPath);
    static void ShareContent(const std::string& subjectPath, const std::string& text,
                             const std::string& title);
    static void ShareContent(const std::string& subjectPath, const std::string& subject,
                             const std::string& target, const std::string& text, const std::string& title);
};

} // namespace Tovrel::Utils::CaptureAndShare
