/*
 * Declares the component that the interface talks to for capturing, saving and sharing. Its
 * methods start work on the shared CaptureCore, whose results can take several frames, so
 * listeners follow the progress through the events. Once a result exists, the getters hand it out
 * as a path, a texture or a holder that can carry either.
 */
#pragma once
#include <memory>
#include <string>

#include "capture/CaptureCore.h"
#include "capture/CaptureSettings.h"
#include "platform/base/Texture.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {
class Camera;
}

namespace Tovrel::Utils::CaptureAndShare {

// The interface's way to photos and videos of the AR view: drives the single capture core, creating a
// new one when the kind of content changes, and saves or shares the last result.
class CaptureControl : public Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(CaptureControl)
    static constexpr int32_t CodeVersion = 102;

    // A snapshot of the core's last result. Check dataType or IsVideoTemp before reading, since
    // only the matching field is filled.
    class TempContentHolder {
    public:
        enum class tempDataType { videoPath = 0, screenshotTexture2D = 1 };
        tempDataType dataType = tempDataType::videoPath;
        std::string videoPath;
        std::shared_ptr<Senvale::Platform::Texture> screenshotTexture2D;
        bool IsVideoTemp() const { return dataType == tempDataType::videoPath; }
    };

    Senvale::Platform::Camera* _mainCamera = nullptr;
    std::shared_ptr<CaptureSettings> _mainCaptureSettings;
    // When set, MediaSave kills the core after handing over the content, so nothing is left to
    // fetch or share afterwards.
    bool _clearTempWhenSave = false;
    bool _clearTempWhenShare = false;

    // Carries the path of the photo's PNG and is raised only after that file has been written.
    Senvale::Platform::Event<const std::string&> OnScreenshotCaptured;
    Senvale::Platform::Event<> OnScreenshotSaved;
    Senvale::Platform::Event<> OnScreenshotShared;
    Senvale::Platform::Event<> OnVideoStartCapture;
    Senvale::Platform::Event<const std::string&> OnVideoEndCapture;
    Senvale::Platform::Event<> OnVideoSaved;
    Senvale::Platform::Event<> OnVideoShared;

    int32_t minFreq = 0;
    // Stays 0 until a microphone has been examined.
    int32_t maxFreq = 0;

    CaptureControl() = default;
    // Only the configuration is copied. The events start without the original's subscribers and
    // the frequencies start at 0.
    CaptureControl(const CaptureControl& o)
        : Component(o), _mainCamera(o._mainCamera), _mainCaptureSettings(o._mainCaptureSettings),
          _clearTempWhenSave(o._clearTempWhenSave), _clearTempWhenShare(o._clearTempWhenShare) {}

    void MakeScreenshot();
    void StartCaptureVideo();
    void StopCaptureVideo();
    void MediaSave();
    void MediaShare();
    void ClearThisTemp();
    std::unique_ptr<TempContentHolder> GetTempData();
    std::string GetTempVideoPath();
    std::shared_ptr<Senvale::Platform::Texture> GetScreenshotTexture2D();

    void VisitFields(Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnCreate() override;
    void OnStart() override;

private:
    Senvale::Platform::Task<> ExamineMicrophones();
    Senvale::Platform::Camera* CameraToUse() const;
    const std::string& Album() const;
};

} // namespace Tovrel::Utils::CaptureAndShare
