#pragma once
#include <memory>
#include <string>

#include "platform/ar/CameraSource.h"

namespace Tovrel::Senvale::Platform {

// Opens "synthetic:FILE.json" (jsonPath is FILE.json). On failure returns nullptr and sets error.
std::unique_ptr<CameraSource> MakeSyntheticCameraSource(const std::string& jsonPath, std::string& error);

} // namespace Tovrel::Senvale::Platform
