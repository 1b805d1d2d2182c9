#pragma once
// The table cells of the fleet commands (runners, secrets, environments,
// deployments).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fleet.h"
#include "shell/out.h"
#include "support/error.h"

namespace nimb {

// Table cells, now given for the relative ages.
std::vector<std::string> runnerCells(const api::Runner& r, SysTime now);
std::vector<std::string> secretCells(const api::Secret& s, SysTime now);
std::vector<std::string> environmentCells(const api::Environment& e,
                                          SysTime now);
std::vector<std::string> deploymentCells(const api::Deployment& d);

// A list joined with "," (null joins to empty text).
std::string joinList(const api::NullableStrings& l);

}  // namespace nimb
