// The user-dirs parser stands alone: it reads untrusted text and is fuzzed by itself.
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/os/Gallery.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;

std::string Gallery::UserDirFromConfig(const std::string& config, const std::string& key,
                                       const std::string& home) {
    std::string var = "XDG_" + key + "_DIR";
    std::istringstream lines(config);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(var + "=", 0) != 0)
            continue;
        std::string value = line.substr(var.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        // "$HOME/" alone means the user turned the folder off; an album there would litter the home folder.
        if (!value.empty() && value.front() == '/' && value.find('\0') == std::string::npos &&
            fs::path(value) != fs::path(home))
            return value;
    }
    return "";
}

} // namespace Tovrel::Senvale::Platform
