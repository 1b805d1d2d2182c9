#pragma once
// Source positions of findings: the line and column of the node a
// finding's path names, looked up in the workflow's YAML tree.

#include <string_view>
#include <vector>

#include "workflows/model.h"

namespace nimb::workflows {

// Sets Line and Column of every finding that has none. A path that leads
// past the tree (a key the file lacks) takes the position of the deepest
// node it reaches, the file's root at worst; a text that does not parse
// leaves the findings as they are, except that a YAML error's own
// "line N, column M" is used.
void attachPositions(std::string_view content, std::vector<Diagnostic>& findings);

}  // namespace nimb::workflows
