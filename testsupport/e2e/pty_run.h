#pragma once
// Runs a program with its standard error on a pseudo-terminal, as when a
// user watches it, and captures what reached the terminal byte for byte.
//
//   PtyResult r = runWithTerminal({NIMB_BIN, "exec", "ci.yml"}, env);
//   EXPECT_THAT(r.term, HasSubstr("\r\033[K"));

#include <map>
#include <string>
#include <vector>

namespace nimb::e2e {

struct PtyResult {
  std::string out;   // standard output, through a pipe
  std::string term;  // what the program wrote to the terminal (raw mode)
  int status = -1;   // exit status; 128 + signal number when a signal ended it
};

// Like run() (run.h): no PATH lookup, the environment without NIMB_*
// variables plus env, standard input empty. The terminal is in raw mode so
// that no byte is translated. The child is killed after timeoutSeconds; the
// reading ends at the latest then.
PtyResult runWithTerminal(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          int timeoutSeconds = 120);

}  // namespace nimb::e2e
