#pragma once

namespace Tovrel::Senvale::Platform {

// The cores this process may run on (taskset, a container's share), not all of the machine's: threads
// beyond them only add switches and work in flight.
unsigned UsableCores();

} // namespace Tovrel::Senvale::Platform
