#pragma once
// Runs a program for an end-to-end test and captures what it did.
//
//   RunResult r = run({NIMB_BIN, "config", "list"},
//                     {{"XDG_CONFIG_HOME", dir}});
//   EXPECT_EQ(r.status, 0) << r.err;

#include <map>
#include <string>
#include <vector>

#include "testsupport/files.h"

namespace nimb::e2e {

// Every end-to-end test sets files up and reads what a program left.
using testing_support::readFile;
using testing_support::writeFile;

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when a signal ended it
};

// argv[0] is the program's path (no PATH lookup, no shell). The child gets
// this process's environment without any NIMB_* variable, so the
// developer's own settings never leak into a test, plus env on top. stdinText
// is written to its standard input, which is then closed. The child is
// killed after 120 seconds. A program that cannot be started gives status
// 127 and the reason in err.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {},
              const std::string& stdinText = "");

// This process's environment without any NIMB_* variable, plus extra on top:
// what every test child starts with.
std::vector<std::string> childEnv(const std::map<std::string, std::string>& extra);

// The argv/envp form of v: pointers into its strings, then a null.
std::vector<char*> pointers(std::vector<std::string>& v);

// The same in another working directory.
RunResult runIn(const std::string& dir, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {},
                const std::string& stdinText = "");

}  // namespace nimb::e2e
