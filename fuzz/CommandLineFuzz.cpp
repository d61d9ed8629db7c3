// libFuzzer target for what the command line reads from a user: option values, settings files and
// content addresses. Build: scripts/fuzz-cli (clang, ASan, UBSan); run: build-fuzz/cli_fuzz
// -max_total_time=60
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/cli/Args.h"
#include "app/scene/AppSettings.h"
#include "server/ContentAddress.h"

using namespace Tovrel::Senvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        App::WholeNumber("--frames", text, 0);
    } catch (const App::UsageError&) {
    }
    try {
        App::Number("--fps", text, 0, false);
    } catch (const App::UsageError&) {
    }
    try {
        App::Size("--screen", text);
    } catch (const App::UsageError&) {
    }
    std::string reason;
    auto split = text.find('\n');
    Utils::ContentAddress::Resolve(text.substr(0, split),
                                   split == std::string::npos ? "" : text.substr(split + 1), reason);

    static const std::string file = "/tmp/senvale-cli-fuzz-" + std::to_string(::getpid()) + ".json";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        App::AppSettings s = App::AppSettings::Defaults();
        try {
            s.Load(file);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
