// A list response as a content server sends it, through the binding that fills the records: a bad
// element is refused alone, anything else is a typed error, never a crash.
#include "FuzzSupport.h"
#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/base/Errors.h"
#include "server/MainUtils.h"

using namespace Tovrel::Senvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::Quiet();
    std::string body = Fuzzing::Text(data, size);
    auto ignore = [](size_t, const nlohmann::json&, const std::exception&) {};
    try {
        std::vector<VideoData> videos;
        Utils::MainUtils::ParseListUnder(body, videos, "items", "missing", ignore);
        // What was read writes out and reads back as the same records.
        for (auto& v : videos) {
            VideoData again;
            Platform::Json::Overwrite(Platform::Json::ToJson(v), again);
            if (Platform::Json::ToJson(again) != Platform::Json::ToJson(v))
                std::abort();
        }
    } catch (const Platform::Error&) {
    }
    try {
        std::vector<EffectData> effects;
        Utils::MainUtils::JsonParse(body, effects);
    } catch (const Platform::Error&) {
    }
    return 0;
}
