// The content server's request-head reader: any bytes, fed in pieces whose sizes the input picks. The
// reader never holds more than its limits, and whole or in pieces it comes to the same head.
#include <cstdlib>

#include "FuzzSupport.h"
#include "platform/net/HttpRequestReader.h"

using namespace Tovrel::Senvale::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 17;
    const std::string text = Tovrel::Senvale::Fuzzing::Text(data + 1, size - 1);
    const HttpHeadLimits limits{.maxRequestLine = 256, .maxHeaderCount = 8, .maxHeaderBytes = 1024};

    HttpRequestReader whole(limits);
    const size_t usedWhole = whole.Feed(text.data(), text.size());
    HttpRequestReader pieces(limits);
    size_t used = 0;
    while (used < text.size() && pieces.GetState() == HttpRequestReader::State::NeedMore)
        used += pieces.Feed(text.data() + used, std::min(piece, text.size() - used));

    if (usedWhole > text.size() || used > text.size() || whole.GetState() != pieces.GetState() ||
        whole.RefusalStatus() != pieces.RefusalStatus())
        std::abort();
    if (whole.GetState() == HttpRequestReader::State::Complete) {
        const HttpRequestHead& a = whole.Head();
        const HttpRequestHead& b = pieces.Head();
        if (usedWhole != used || a.method != b.method || a.target != b.target || a.headers != b.headers)
            std::abort();
        size_t bytes = 0;
        for (const auto& [name, value] : a.headers)
            bytes += name.size() + 1 + value.size() + 2; // at least what its line took
        if (a.method.empty() || a.target.empty() || a.headers.size() > limits.maxHeaderCount ||
            a.target.size() > limits.maxRequestLine || bytes > limits.maxHeaderBytes)
            std::abort();
    }
    return 0;
}
