#pragma once
// The program's entry: global options, the command table and the help.

#include <string>
#include <vector>

#include "shell/cli.h"

namespace nimb {

// Removes --server, --token, --project (with their values) and --json from
// anywhere in args and stores them in c; the rest keeps its order. A value
// missing at the end is a usage error.
Expected<std::vector<std::string>> extractGlobals(const std::vector<std::string>& args,
                                                Cli& c);
// Runs the command named by args[0] with the words after it; prints its
// error after "nimb: " and returns its exit status: 2 for a usage error, 1
// for any other error, else 0.
int dispatch(Cli& c, const std::vector<std::string>& args);
// Prints "nimb: " and the error's text on c.err; returns the exit status
// the error calls for.
int reportError(Cli& c, const Error& e);

extern const char* const kHelpText;

}  // namespace nimb
