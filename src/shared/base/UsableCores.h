#pragma once

namespace Pravio {

// The cores this process may run on: those of its CPU affinity (what `taskset` or a container
// leaves it), not all the machine has. At least 1.
int usableCores();

}  // namespace Pravio
