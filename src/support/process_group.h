#pragma once
// Running a command in its own session and process group with its standard
// output and error through one pipe, read as it comes. The group can be
// stopped as a whole (SIGTERM, then SIGKILL after a grace), so background
// children of the command go with it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace nimb {

struct GroupCommand {
  std::vector<std::string> argv;  // argv[0] looked up on the PATH of env
  std::vector<std::string> env;   // NAME=value entries, the whole environment
  std::string cwd;                // empty: this process's
};

enum class GroupStop { None, Cancelled, TimedOut };

struct GroupResult {
  int exitStatus = 0;  // 128 + signal number when a signal ended it
  bool signaled = false;
  GroupStop stopped = GroupStop::None;
  pid_t pgid = 0;  // still holds the command's background children, if any
};

struct GroupWatch {
  const Context* cancel = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds grace{500};
  // Called with each chunk of output in order, and with an empty chunk when
  // the output has been quiet for a moment (a chance to flush held text).
  std::function<void(std::string_view)> onOutput;
};

// Runs the command until it exits; a cancelled context or a passed deadline
// stops its group. Fails only when it cannot be started.
Expected<GroupResult> runInGroup(const GroupCommand& cmd, const GroupWatch& watch);

// SIGKILL to every process left in the group, and reaps those that are this
// process's children (see becomeSubreaper).
void killGroup(pid_t pgid);

// Makes orphaned descendants children of this process, so killGroup can
// reap what a command left running in the background.
void becomeSubreaper();

// The full path of program on the search path, or program itself when it
// holds a slash or is not found.
std::string findOnPath(const std::string& program, const std::string& path);

}  // namespace nimb
