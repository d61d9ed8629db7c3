// The settings file's capture section: any JSON either sets fields or is refused with InvalidValueError.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "capture/CaptureSettings.h"
#include "platform/base/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    Tovrel::Utils::CaptureAndShare::SettingsData d;
    try {
        Tovrel::Utils::CaptureAndShare::ReadCaptureSection(j, d);
    } catch (const Tovrel::Senvale::Platform::InvalidValueError&) {
        return 0;
    }
    // Whatever was read, the record size stays even and in range.
    for (int w : {0, 1, 720, 100000}) {
        auto [x, y] = d.GetRecordResolution(w, w / 2 + 1);
        if (x < 2 || y < 2 || x > 10000 || y > 10000 || x % 2 || y % 2)
            __builtin_trap();
    }
    d.GetBitrate();
    return 0;
}
