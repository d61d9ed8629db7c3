/*
 * Supplies real time from the steady clock, which does not jump when the system date is changed,
 * through one object made on first use.
 */
#include "platform/loop/TimeSource.h"

#include <chrono>

namespace Tovrel::Senvale::Platform {

namespace {
class SystemTimeSource : public TimeSource {
public:
    double Seconds() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};
} // namespace

TimeSource& TimeSource::System() {
    static SystemTimeSource source;
    return source;
}

} // namespace Tovrel::Senvale::Platform
