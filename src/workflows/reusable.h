#pragma once
// The two points where the compile driver hands a job with a non-empty
// `uses` (a reusable-workflow caller) over: the first pass checks the caller
// in place of the ordinary job checks, the second pass resolves the called
// workflow and expands it into the caller's plan.

#include <string>

#include "workflows/compile.h"
#include "workflows/model.h"

namespace nimb::workflows {

// First pass: the checks of a caller job.
void checkReusableCaller(diagnostics& d, const std::string& id, const Job& job);

// Second pass: resolves the call and appends the called workflow's job
// plans (and the boundary job) to plan, or adds findings about the call.
void compileReusableCaller(diagnostics& d, Plan& plan, const std::string& id,
                           const Job& job, const Compiler& c, int depth,
                           CallTree& tree);

}  // namespace nimb::workflows
