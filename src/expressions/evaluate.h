#pragma once
// Evaluation of one body under a shared state (Interpolate spans share one
// budget).

#include <string_view>

#include "expressions/nodes.h"

namespace nimb::expressions {

Expected<Value> evaluateIn(std::string_view body, evalState& st);

}  // namespace nimb::expressions
