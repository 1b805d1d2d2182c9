#pragma once
// The files a step writes to hand values on: GITHUB_OUTPUT and GITHUB_ENV
// hold `name=value` lines and `name<<DELIMITER` blocks ending with a line
// that is exactly the delimiter; GITHUB_PATH holds one folder a line.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace nimb::runner {

// Fails with one line naming the first malformed entry (a name without a
// value, or a block without its closing delimiter).
Expected<std::map<std::string, std::string>> parseEnvFile(std::string_view text);

std::vector<std::string> parsePathFile(std::string_view text);

}  // namespace nimb::runner
