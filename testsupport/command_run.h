#pragma once
// Runs one command handler against a recording server with its output
// captured.

#include <chrono>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "shell/cli.h"
#include "testsupport/recording_server.h"
#include "testsupport/scoped_env.h"

namespace nimb::testing_support {

struct Ran {
  Status status;
  std::string out;
  std::string err;
  std::string text() const { return status.ok() ? "" : status.error().text; }
};

using Handler = Status (*)(Cli&, const Context&, const Args&);

// What a command finds configured.
struct Given {
  Given(std::string server = "", std::string project = "", bool json = false)
      : server(std::move(server)), project(std::move(project)), json(json) {}
  std::string server;  // empty: nothing configured
  std::string project;
  bool json = false;
  std::string input;  // standard input
};

inline Ran runCmd(Handler h, const Args& args, const Given& s) {
  // Only what the test sets may count; the developer's settings come back
  // afterwards.
  ScopedEnv env{{{"NIMB_SERVER", std::nullopt},
                 {"NIMB_TOKEN", std::nullopt},
                 {"NIMB_PROJECT", std::nullopt}}};
  Cli c;
  c.server = s.server;
  c.token = s.server.empty() ? "" : "test-token";
  c.project = s.project;
  c.json = s.json;
  std::ostringstream out, err;
  std::istringstream in(s.input);
  c.out = &out;
  c.err = &err;
  c.in = &in;
  Context ctx(std::chrono::seconds(20));
  Status st = h(c, ctx, args);
  return {st, out.str(), err.str()};
}

}  // namespace nimb::testing_support
