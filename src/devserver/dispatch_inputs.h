#pragma once
// The inputs of a triggered run, typed as the workflow's
// `workflow_dispatch` declares them: a boolean given as "true" becomes true,
// a number given as "3" becomes 3, a missing input takes its default.

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace nimb::devserver {

// plan: the compiled plan's JSON (its "triggers"); given: the trigger's
// "inputs" object or null. Inputs the workflow does not declare pass as
// they came.
Expected<nlohmann::json> dispatchInputs(const nlohmann::ordered_json& plan,
                                      const nlohmann::json& given);

}  // namespace nimb::devserver
