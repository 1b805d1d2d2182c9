#pragma once
// The program's entry: global options, the command table and the help.

#include <string>
#include <vector>

#include "shell/cli.h"

namespace nimb {

// Removes --server, --token, --project (with their values) and --json from
// anywhere in args and stores them in c; the rest keeps its order. A value
// missing at the end ends the process through fatalf.
std::vector<std::string> extractGlobals(const std::vector<std::string>& args,
                                        Cli& c);
// Runs the command named by args[0] with the words after it; prints its
// error after "nimb: " and returns 1 for an error, else 0.
int dispatch(Cli& c, const std::vector<std::string>& args);

extern const char* const kHelpText;

}  // namespace nimb
