#pragma once
// The write body of `environments set`: read, modify, write.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/fleet_table.h"
#include "shell/flags.h"
#include "support/error.h"

namespace nimb {

// One path segment of the environment paths: letters, digits and
// - . _ ~ $ & + = : @ stay, every other byte becomes %XX.
std::string environmentSegment(std::string_view s);

// Starts from the environment of that exact name in current (or a new,
// open one), applies the options present in f in a fixed order, then the
// gate rule: a protected environment with no approval, no wait and no
// branch restriction needs one approval. Keys are written in sorted order.
Expected<nlohmann::json> environmentBody(
    const std::vector<api::Environment>& current, const std::string& name,
    const Flags& f);

}  // namespace nimb
