#include "workflows/reusable.h"

namespace nimb::workflows {

// Reusable-workflow calls are not compiled yet: a caller is neither checked
// nor expanded, so it contributes no plan entries.
void checkReusableCaller(diagnostics&, const std::string&, const Job&) {}

void compileReusableCaller(diagnostics&, Plan&, const std::string&, const Job&,
                           const Compiler&, int, CallTree&) {}

}  // namespace nimb::workflows
