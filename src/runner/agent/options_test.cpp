/*
 * Drives parseCommand with argument lists and a map-backed environment. It checks how every option
 * parses, that options beat the environment, and the default work folder and other defaults. It
 * also checks the concurrency bounds, the error text of each refusal, and that help and version
 * need no other options.
 */
#include "runner/agent/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimb::runner::agent {
namespace {

using ::testing::HasSubstr;

// The lambda holds its own copy of the map, so the EnvLookup stays valid after the caller's map is
// gone.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

Expected<Command> parse(std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) {
  return parseCommand(args, envOf(std::move(env)));
}

TEST(Options, EveryOptionFromTheCommandLine) {
  // The URL loses its trailing slashes and the labels are trimmed with empty pieces dropped.
  // --remote-actions uses the "=" form.
  Expected<Command> c =
      parse({"join", "--control", "http://h:1//", "--token", "t", "--name", "n", "--labels",
             " gpu , big,,", "--concurrency", "3", "--work", "/w", "--isolation", "podman",
             "--remote-actions=skip"});
  ASSERT_TRUE(c.ok()) << c.error().text;
  const AgentOptions& o = c->options;
  EXPECT_EQ(o.controlUrl, "http://h:1");
  EXPECT_EQ(o.joinToken, "t");
  EXPECT_EQ(o.name, "n");
  EXPECT_EQ(o.labels, (std::vector<std::string>{"gpu", "big"}));
  EXPECT_EQ(o.concurrency, 3);
  EXPECT_EQ(o.workDir, "/w");
  EXPECT_EQ(o.isolation, Isolation::Podman);
  EXPECT_EQ(o.remoteActions, RemoteActions::Skip);
}

TEST(Options, EnvironmentFillsInAndOptionsWin) {
  std::map<std::string, std::string> env = {{"NIMB_CONTROL_URL", "http://env"},
                                            {"NIMB_RUNNER_JOIN_TOKEN", "envtok"},
                                            {"NIMB_RUNNER_CONCURRENCY", "2"},
                                            {"NIMB_WORK_ROOT", "/opt/w"},
                                            {"NIMB_RUNNER_UPDATE", "1"}};
  // With no options every value comes from the environment, including NIMB_RUNNER_UPDATE, which
  // has no option.
  Expected<Command> c = parse({"join"}, env);
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_EQ(c->options.controlUrl, "http://env");
  EXPECT_EQ(c->options.joinToken, "envtok");
  EXPECT_EQ(c->options.concurrency, 2);
  EXPECT_EQ(c->options.workDir, "/opt/w");
  EXPECT_EQ(c->options.selfUpdate, SelfUpdate::On);

  // The same environment with two options: those two win and the rest still come from it.
  c = parse({"join", "--control", "https://opt", "--concurrency", "5"}, env);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->options.controlUrl, "https://opt");
  EXPECT_EQ(c->options.concurrency, 5);
}

TEST(Options, DefaultWorkFolderUnderTheUsersData) {
  // Only HOME is set, so the folder lands under HOME's .local/share, and the other fields keep
  // their defaults.
  Expected<Command> c = parse({"join", "--control", "http://h"}, {{"HOME", "/home/u"}});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->options.workDir, "/home/u/.local/share/nimb-runner");
  EXPECT_EQ(c->options.concurrency, 1);
  EXPECT_EQ(c->options.isolation, Isolation::Host);
  EXPECT_EQ(c->options.selfUpdate, SelfUpdate::Off);
}

TEST(Options, ConcurrencyBounds) {
  // 1 and 64 are the inclusive bounds; 0, 65, a negative number, trailing text and an empty value
  // are refused.
  for (auto [value, ok] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"64", true}, {"0", false}, {"65", false}, {"-1", false},
           {"2x", false}, {"", false}}) {
    Expected<Command> c = parse({"join", "--control", "http://h", "--concurrency", value});
    EXPECT_EQ(c.ok(), ok) << value;
  }
}

TEST(Options, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // Each case needs the error text to contain message. The last case shows that environment values
  // go through the same checks as options.
  std::vector<Case> cases = {
      {{}, {}, "missing command"},
      {{"run"}, {}, "unknown command \"run\""},
      {{"join"}, {}, "missing --control"},
      {{"join", "--control", "ftp://h"}, {}, "must start with http"},
      {{"join", "--control", "http://h", "--bogus", "1"}, {}, "unknown option \"--bogus\""},
      {{"join", "--control"}, {}, "needs a value"},
      {{"join", "--control", "http://h", "--isolation", "vm"}, {}, "vm"},
      {{"join", "--control", "http://h", "--remote-actions", "fetch"}, {}, "fetch"},
      {{"join", "--control", "http://h", "--labels", "a,b\tc"}, {}, "bad label"},
      {{"join", "--control", "http://h"}, {{"NIMB_RUNNER_UPDATE", "maybe"}}, "NIMB_RUNNER_UPDATE"},
      {{"join"}, {{"NIMB_CONTROL_URL", "http://h"}, {"NIMB_RUNNER_CONCURRENCY", "100"}},
       "concurrency"},
  };
  for (const Case& c : cases) {
    Expected<Command> r = parse(c.args, c.env);
    ASSERT_FALSE(r.ok()) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.error().text, HasSubstr(c.message));
  }
}

TEST(Options, HelpAndVersionNeedNothingElse) {
  // Help wins even after join, before the missing --control would be reported.
  EXPECT_EQ(parse({"--help"})->action, CommandAction::Help);
  EXPECT_EQ(parse({"join", "--help"})->action, CommandAction::Help);
  EXPECT_EQ(parse({"--version"})->action, CommandAction::Version);
}

}  // namespace
}  // namespace nimb::runner::agent
