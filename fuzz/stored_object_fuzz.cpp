// Bytes of a stored list file, damaged in any way: read back or refused with a serialization or type
// error, never a crash.
#include "FuzzSupport.h"
#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/base/Errors.h"
#include "platform/store/Serializer.h"

using namespace Tovrel::Senvale;
using Platform::Serializer;

namespace {
template <class T> void Read(const std::string& bytes) {
    try {
        T value = Serializer::FromBytes<T>(bytes);
        // A value read back is written and read again unchanged.
        if (Serializer::ToBytes(Serializer::FromBytes<T>(Serializer::ToBytes(value))) !=
            Serializer::ToBytes(value))
            std::abort();
    } catch (const Platform::UnreadableDataError&) {
    } catch (const Platform::TypeMismatchError&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::Quiet();
    std::string bytes = Fuzzing::Text(data, size);
    Read<std::vector<VideoData>>(bytes);
    Read<std::vector<EffectData>>(bytes);
    Read<std::string>(bytes);
    return 0;
}
