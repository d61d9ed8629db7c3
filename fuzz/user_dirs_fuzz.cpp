// user-dirs.dirs text: a found folder is absolute, not the home folder itself, and holds no NUL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/Gallery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string found = Tovrel::Senvale::Platform::Gallery::UserDirFromConfig(text, "PICTURES", "/home/u");
    if (!found.empty() &&
        (found.front() != '/' || found == "/home/u" || found.find('\0') != std::string::npos))
        __builtin_trap();
    return 0;
}
