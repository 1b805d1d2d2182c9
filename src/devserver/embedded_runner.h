#pragma once
// The runners nimb-devserver starts beside itself, so that a first try
// needs no second command: child processes of the nimb-runner program,
// joined with freshly minted enrollment tokens, stopped with the server.

#include <sys/types.h>

#include <string>
#include <vector>

#include "devserver/server.h"

namespace nimb::devserver {

// The nimb-runner program beside this process's executable.
std::string runnerBeside();

class EmbeddedRunners {
 public:
  EmbeddedRunners() = default;
  ~EmbeddedRunners() { stop(); }
  EmbeddedRunners(const EmbeddedRunners&) = delete;
  EmbeddedRunners& operator=(const EmbeddedRunners&) = delete;

  // Starts opts.runners runners against controlURL, each with its own work
  // folder under opts.runnerWork.
  Status start(Store& s, const std::string& controlURL);
  // SIGTERM, a grace for them to report, then SIGKILL.
  void stop();

 private:
  std::vector<pid_t> pids_;
};

// Mints a one-time enrollment token for a runner of that name (mu held).
std::string mintJoinToken(Store& s, const std::string& name);

}  // namespace nimb::devserver
