#pragma once
#include <atomic>

namespace Tovrel::Senvale::Platform {

// Where real time comes from, in seconds from an arbitrary start. The engine's app time and the transfer
// thread's time-outs read it; tests hand in a ManualTimeSource and step it instead of sleeping.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual double Seconds() const = 0; // any thread
    // The monotonic system clock.
    static TimeSource& System();
};

class ManualTimeSource : public TimeSource {
public:
    explicit ManualTimeSource(double start = 0) : now_(start) {}
    double Seconds() const override { return now_.load(); }
    void Advance(double seconds) { now_.store(now_.load() + seconds); }

private:
    std::atomic<double> now_;
};

} // namespace Tovrel::Senvale::Platform
