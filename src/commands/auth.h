#pragma once
// The password prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/cli.h"
#include "shell/out.h"
#include "support/error.h"

namespace nimb {

// Writes the prompt to the error stream and reads one line: from the
// terminal without echo when standard input is one, else as it comes with
// the line ending removed.
Result<std::string> readPassword(Cli& c, std::string_view prompt);

}  // namespace nimb
