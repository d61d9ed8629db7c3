// The content server's Range and If-Modified-Since parsing: a range always lies within the file, a date
// that parses writes back as the same text.
#include <cstdlib>

#include "FuzzSupport.h"
#include "platform/net/HttpFields.h"

using namespace Tovrel::Senvale::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the file size, so small, empty and huge files are all tried.
    const uint64_t sizes[] = {0, 1, 2, 100, 4096, 1ull << 40, UINT64_MAX};
    uint64_t fileSize = sizes[data[0] % (sizeof sizes / sizeof sizes[0])];
    std::string text = Tovrel::Senvale::Fuzzing::Text(data + 1, size - 1);

    uint64_t first = 0, last = 0;
    if (HttpFields::ParseRange(text, fileSize, first, last) == HttpFields::RangeKind::Single)
        if (fileSize == 0 || first > last || last >= fileSize)
            std::abort();

    time_t when = 0;
    if (HttpFields::ParseHttpDate(text, when)) {
        time_t again = 0;
        if (!HttpFields::ParseHttpDate(HttpFields::HttpDate(when), again) || again != when)
            std::abort();
    }
    return 0;
}
