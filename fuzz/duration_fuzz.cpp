// Timeline duration texts: any input gives a duration or one of the documented errors.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/Duration.h"
#include "platform/base/Errors.h"

using namespace Tovrel::Senvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = Fuzzing::Text(data, size);
    try {
        Duration d = Duration::Parse(text);
        // A duration read twice is the same duration.
        if (Duration::Parse(text).Ticks() != d.Ticks())
            std::abort();
    } catch (const Platform::FormatError&) {
    } catch (const Platform::OutOfRangeError&) {
    }
    return 0;
}
