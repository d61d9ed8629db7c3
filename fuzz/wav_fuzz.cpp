// A sound file standing in for the microphone: any bytes, decoded as `--mic FILE` decodes them. Only a
// reason may come back for a bad file; what decodes is finite and within the file budget.
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"
#include "platform/base/Budgets.h"
#include "platform/capture/Microphone.h"

using namespace Tovrel::Senvale::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tovrel::Senvale::Fuzzing::Quiet();
    // A file in memory: the decoder reads it by path as it would a real one.
    const int fd = ::memfd_create("wav_fuzz", 0);
    if (fd < 0)
        return 0;
    if (::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    constexpr int kRate = 8000; // low, so that a fuzzer run is not spent filling ten minutes of sound
    std::vector<float> out;
    const std::string error = Microphone::DecodeFile(path, kRate, out);
    ::close(fd);
    if (error.empty() && out.empty())
        std::abort();
    if (out.size() > size_t(Budgets::kMicFileSeconds * kRate))
        std::abort();
    for (float v : out)
        if (!std::isfinite(v))
            std::abort();
    return 0;
}
