#pragma once
// The command line of a `run` step: the shell's template with {0} replaced
// by the script file, and the script file's extension.

#include <string>
#include <vector>

#include "support/error.h"

namespace nimb::runner {

struct ShellCommand {
  std::vector<std::string> argv;  // {0} still in place
  std::string extension;          // of the script file, e.g. ".sh"
};

// shell is the step's `shell` (empty: the default, bash). Fails with one
// line for a template without {0} or a shell this runner cannot offer.
Expected<ShellCommand> shellCommand(const std::string& shell);

// argv with every {0} replaced by scriptPath.
std::vector<std::string> withScript(const std::vector<std::string>& argv,
                                    const std::string& scriptPath);

}  // namespace nimb::runner
