#pragma once
// The driver's first-pass checks of an ordinary job.

#include <string>

#include "workflows/compile.h"

namespace nimb::workflows {

// runs-on, container, services, environment, steps, runs-on labels, matrix
// and split, in that order.
void checkJob(diagnostics& d, const std::string& id, const Job& job);

}  // namespace nimb::workflows
