#pragma once
#include <string>
#include <vector>

#include "cache/CacheConfig.h"
#include "capture/CaptureSettings.h"
#include "platform/net/WebRequest.h"
#include "server/ApiConfig.h"

namespace Tovrel::Senvale::App {

// The values a build fixes: server links, cache folder names, the scene's values, network limits.
// Built-in defaults; a JSON settings file (--settings) overrides any of them by section and key.
struct AppSettings {
    ApiConfig api;
    CacheConfig cache;
    bool isLostMarkerDelay = true;
    std::vector<float> safeArea; // the device's insets L, T, R, B in pixels; empty: none
    bool skipTutorial = false;   // a first start opens without the tutorial, as if it had been closed before
    std::string orientation;     // how the device is held at start ("portrait", "landscape_left"...); "": as
                                 // the screen is shaped
    Platform::WebRequestSettings network;
    Utils::CaptureAndShare::SettingsData capture; // a new record's values until the file says otherwise

    static AppSettings Defaults();
    // Throws with a clear message when the file cannot be read or holds values of the wrong kind.
    void Load(const std::string& path);
};

} // namespace Tovrel::Senvale::App
