#pragma once
// The runner program's command line: `nimb-runner join` with its options,
// each also taken from the environment (an option wins).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/executor.h"
#include "support/error.h"

namespace nimb::runner::agent {

enum class SelfUpdate { Off, On };

struct AgentOptions {
  std::string controlUrl;  // without trailing "/"
  std::string joinToken;   // empty: the work folder holds a credential
  std::string name;        // empty: the enrollment token's name
  std::vector<std::string> labels;  // from --labels, without the implied ones
  int concurrency = 1;
  std::string workDir;
  Isolation isolation = Isolation::Host;
  RemoteActions remoteActions = RemoteActions::Fail;
  SelfUpdate selfUpdate = SelfUpdate::Off;
};

enum class CommandAction { Join, Help, Version };

struct Command {
  CommandAction action = CommandAction::Join;
  AgentOptions options;
};

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

inline constexpr int kMaxConcurrency = 64;

extern const char* const kUsage;

// A malformed command line is an error whose text is one line without the
// program's name; the entry prints it with the usage and ends with status 2.
Expected<Command> parseCommand(const std::vector<std::string>& args,
                             const EnvLookup& env);

}  // namespace nimb::runner::agent
