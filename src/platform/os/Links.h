#pragma once
#include <future>
#include <string>
#include <vector>

#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

// One link handed to the system.
struct LinkRequest {
    std::string link;
    bool opened = false;            // an opener was started for it
    std::string refused;            // why it was not opened ("" when opened or when opening is off)
    std::shared_future<int> exited; // the opener's exit status (valid only when opened)
};

// Opening links (web, mailto:, tel:) with the system. Every request is announced through Opened(); an
// opener (xdg-open) runs only while opening is on, only for the schemes http, https, mailto and tel, and
// always with the link as one argument of its own: no shell ever sees it, so spaces, quotes or a leading
// "-" cannot change what runs. Links with control characters are refused.
class Links {
public:
    static LinkRequest Open(const std::string& link);

    // Off by default (headless runs only record); --open-links and the window turn it on.
    static void SetOpening(bool enabled);
    static bool Opening();
    // The opener's command; the link is added as its last argument. Default {"xdg-open"}.
    static void SetOpener(std::vector<std::string> command);
    static Event<const LinkRequest&>& Opened();

    // The scheme before the first ':' in lower case, or "" when the link does not start with one.
    static std::string SchemeOf(const std::string& link);
    static bool IsAllowedScheme(const std::string& scheme);
    static void Reset();
};

// The device's model and system, as the feedback mail reports them.
class DeviceInfo {
public:
    // The DMI product name, or "Unknown".
    static std::string Model();
    // PRETTY_NAME of the os-release file, or "Linux".
    static std::string OperatingSystem();
    // Where they are read from (tests point these at their own files); empty restores the defaults.
    static void SetSources(const std::string& modelFile, const std::string& osReleaseFile);
};

} // namespace Tovrel::Senvale::Platform
