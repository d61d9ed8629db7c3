// Fuzz target for the synthetic camera's scene description (what --camera synthetic:FILE.json reads): any
// bytes must give a scene or a clear error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ar/SyntheticCameraSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    try {
        // A folder that holds nothing: image files named by the input are never found.
        Tovrel::Senvale::Platform::SyntheticScene scene =
            Tovrel::Senvale::Platform::SyntheticScene::FromJson(j, "/nonexistent-senvale-fuzz");
        (void)scene;
    } catch (const std::exception&) {
    }
    return 0;
}
