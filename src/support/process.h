#pragma once
// Running a program without a shell: an argument vector looked up on PATH,
// standard output captured, standard error captured or discarded, standard
// input fed from a text or empty.

#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace nimb {

struct ProcessOptions {
  bool captureStderr = false;        // else it goes to /dev/null
  std::optional<std::string> input;  // else standard input is /dev/null
};

struct ProcessResult {
  int exitStatus = 0;  // 128 + signal number when a signal ended it
  bool signaled = false;
  std::string out;
  std::string err;  // empty unless captured
};

// Fails only when the program cannot be started or its pipes break; a
// non-zero exit status is a result, not an error.
Expected<ProcessResult> runProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& opts = {});

// "exit status N" or "signal: N" for a result that did not succeed.
Error exitError(const ProcessResult& r);

// runProcess, then its standard output when the exit status is 0, else
// exitError.
Expected<std::string> processOutput(const std::vector<std::string>& argv,
                                  const ProcessOptions& opts = {});

}  // namespace nimb
