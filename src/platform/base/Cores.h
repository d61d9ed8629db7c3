#pragma once

namespace Tovrel::Senvale::Platform {

// The cores this process may run on (taskset, a container's share), not all of the machine's: threads
// beyond them only add switches and work in flight.
unsigned UsableCores();

// Whether this processor runs AVX2 code (asked of the processor once); false on other architectures.
bool ProcessorHasAvx2();

} // namespace Tovrel::Senvale::Platform
