// The synthetic camera's scene description (what --camera synthetic:FILE.json reads): any bytes give a
// scene or a clear error, never a crash, a hang or an unbounded allocation.
#include <exception>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "platform/ar/SyntheticCameraSource.h"

using namespace Tovrel::Senvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::Quiet();
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    try {
        // A folder that holds nothing: image files the input names are never found.
        Platform::SyntheticScene scene = Platform::SyntheticScene::FromJson(j, "/nonexistent-senvale-fuzz");
        (void)scene;
    } catch (const std::exception&) {
    }
    return 0;
}
