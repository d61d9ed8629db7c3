/*
 * Reads the scheduler's affinity mask and the processor's feature flags to tell what this process
 * can run on.
 */
#include "platform/base/Cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace Tovrel::Senvale::Platform {

unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace Tovrel::Senvale::Platform
