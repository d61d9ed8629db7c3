/*
 * Decides whether a link may be opened, starts the opener program for it and tells subscribers the
 * outcome; also reads the device's model and system name from two text files. Settings live in one
 * State behind a mutex. Links::Open copies what it needs under the lock, then spawns and invokes
 * the event with the lock released, so a slow start blocks nobody and a handler may call the
 * setters without deadlocking on the non-recursive mutex.
 */
#include "platform/os/Links.h"
#include "platform/base/Trim.h"
#include "platform/os/Spawn.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>

namespace Tovrel::Senvale::Platform {
namespace {

constexpr const char* AllowedSchemes[] = {"http", "https", "mailto", "tel"};
constexpr const char* DefaultModelFile = "/sys/devices/virtual/dmi/id/product_name";
constexpr const char* DefaultOsReleaseFile = "/etc/os-release";
constexpr size_t MaxLinkLength = 64 * 1024;

struct State {
    std::mutex mutex;
    bool opening = false;
    std::vector<std::string> opener{"xdg-open"};
    Event<const LinkRequest&> opened;
    std::string modelFile = DefaultModelFile, osReleaseFile = DefaultOsReleaseFile;
};
State& S() {
    static State s;
    return s;
}

// Starts the opener with the link as its own argument.
bool Spawn(const std::vector<std::string>& command, const std::string& link, std::shared_future<int>& exited,
           std::string& error) {
    std::vector<std::string> args = command;
    args.push_back(link);
    // The promise is move-only while std::function needs a copyable callable, so the callback
    // holds it through a shared_ptr.
    auto promise = std::make_shared<std::promise<int>>();
    std::string reason;
    if (!SpawnDetached(
            args, {},
            [promise](ProcessEnd end) {
                // A signal is folded into one number the way shells do it: signal 15 becomes 143,
                // while a plain exit code 3 stays 3.
                promise->set_value(end.signal != 0 ? 128 + end.signal : end.exitCode);
            },
            reason)) {
        error = "cannot start " + args.front() + ": " + reason;
        return false;
    }
    // Taking the future after the start loses nothing: if the opener has already ended, the value
    // waits in the shared state.
    exited = promise->get_future().share();
    return true;
}

} // namespace

std::string Links::SchemeOf(const std::string& link) {
    if (link.empty() || !std::isalpha(static_cast<unsigned char>(link[0])))
        return "";
    // Scans to the first ':' and gives up at any character a scheme cannot hold: "MailTo:a" yields
    // "mailto", but "a/b:c" stops at '/' and yields "".
    for (size_t i = 0; i < link.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(link[i]);
        if (c == ':') {
            std::string scheme = link.substr(0, i);
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](unsigned char x) { return char(std::tolower(x)); });
            return scheme;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return "";
    }
    return "";
}

bool Links::IsAllowedScheme(const std::string& scheme) {
    return std::any_of(std::begin(AllowedSchemes), std::end(AllowedSchemes),
                       [&](const char* s) { return scheme == s; });
}

LinkRequest Links::Open(const std::string& link) {
    LinkRequest req;
    req.link = link;
    const std::string scheme = SchemeOf(link);
    const bool control = std::any_of(link.begin(), link.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    // The first matching reason wins. Exactly 65536 bytes still pass the length check; 65537 do
    // not.
    if (link.empty())
        req.refused = "empty link";
    else if (link.size() > MaxLinkLength)
        req.refused = "link too long";
    else if (!IsAllowedScheme(scheme))
        req.refused = scheme.empty() ? "no scheme" : "scheme not allowed: " + scheme;
    else if (control)
        req.refused = "control characters in link";
    std::vector<std::string> opener;
    bool opening;
    {
        std::lock_guard lock(S().mutex);
        opening = S().opening;
        opener = S().opener;
    }
    // With opening off, a permitted link ends with opened false and refused empty. A failed start
    // puts its reason into refused and leaves exited invalid.
    if (req.refused.empty() && opening && !opener.empty())
        req.opened = Spawn(opener, link, req.exited, req.refused);
    S().opened.Invoke(req);
    return req;
}

void Links::SetOpening(bool enabled) {
    std::lock_guard lock(S().mutex);
    S().opening = enabled;
}

bool Links::Opening() {
    std::lock_guard lock(S().mutex);
    return S().opening;
}

void Links::SetOpener(std::vector<std::string> command) {
    std::lock_guard lock(S().mutex);
    // An empty command means the default, so the stored opener never becomes an empty list.
    S().opener = command.empty() ? std::vector<std::string>{"xdg-open"} : std::move(command);
}

Event<const LinkRequest&>& Links::Opened() {
    return S().opened;
}

void Links::Reset() {
    // Only the link settings and subscribers are reset; the files DeviceInfo reads stay as
    // SetSources left them.
    std::lock_guard lock(S().mutex);
    S().opening = false;
    S().opener = {"xdg-open"};
    S().opened.Clear();
}

std::string DeviceInfo::Model() {
    std::string path;
    {
        std::lock_guard lock(S().mutex);
        path = S().modelFile;
    }
    std::ifstream in(path);
    std::string line;
    // Only the first line counts; if it is blank after trimming, the result is "Unknown".
    if (in && std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty())
            return line;
    }
    return "Unknown";
}

std::string DeviceInfo::OperatingSystem() {
    std::string path;
    {
        std::lock_guard lock(S().mutex);
        path = S().osReleaseFile;
    }
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=". Quotes go only as a matching pair, so "Some OS" in
        // double or single quotes loses both; an empty value lets the search go on to later lines.
        std::string v = Trim(line.substr(12));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty())
            return v;
    }
    return "Linux";
}

void DeviceInfo::SetSources(const std::string& modelFile, const std::string& osReleaseFile) {
    std::lock_guard lock(S().mutex);
    S().modelFile = modelFile.empty() ? DefaultModelFile : modelFile;
    S().osReleaseFile = osReleaseFile.empty() ? DefaultOsReleaseFile : osReleaseFile;
}

} // namespace Tovrel::Senvale::Platform
