#pragma once
// How many processors this process may run on.

namespace nimb {

// The processors in the affinity mask (what taskset or a container grants),
// falling back to the machine's count; at least 1.
unsigned usableCores();

}  // namespace nimb
