// `nimb <command> --help|-h`: every family explains itself without signing
// in, while the usage errors of the families stay as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using nimb::testing_support::TempDir;

struct Nimb {
  TempDir home;
  // No server, no token: any sign-in check would fail.
  RunResult operator()(std::vector<std::string> args) const {
    args.insert(args.begin(), NIMB_BIN);
    return run(args, {{"XDG_CONFIG_HOME", home.path()}, {"HOME", home.path()}});
  }
};

// The subcommand words a family's own usage error names: "usage: nimb runs
// list|show|..." gives list, show, ...
std::vector<std::string> usageWords(const std::string& err, const std::string& family) {
  std::string prefix = "nimb: usage: nimb " + family + " ";
  if (err.rfind(prefix, 0) != 0) return {};
  std::string rest = err.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of(" \n"));
  std::vector<std::string> words;
  size_t i = 0;
  for (size_t j; (j = rest.find('|', i)) != std::string::npos; i = j + 1) words.push_back(rest.substr(i, j - i));
  words.push_back(rest.substr(i));
  return words;
}

// A usage line "  nimb runs cancel|approve|rerun ..." of the help is a form
// of each of its alternatives.
bool hasForm(const std::string& help, const std::string& family, const std::string& sub) {
  std::string prefix = "\n  nimb " + family + " ";
  for (size_t at = help.find(prefix); at != std::string::npos; at = help.find(prefix, at + 1)) {
    size_t start = at + prefix.size();
    std::string word = help.substr(start, help.find_first_of(" \n", start) - start);
    if (("|" + word + "|").find("|" + sub + "|") != std::string::npos) return true;
  }
  return false;
}

TEST(Help, EveryFamilyAnswersHelpAnywhereWithoutSignIn) {
  Nimb nimb;
  const char* families[] = {"login", "logout", "whoami", "token", "config", "projects",
                            "runs", "runners", "artifacts", "cache", "settings", "secrets",
                            "environments", "deployments", "exec", "lint", "split"};
  for (std::string f : families) {
    RunResult help = nimb({f, "--help"});
    EXPECT_EQ(help.status, 0) << f << ": " << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_THAT(help.out, StartsWith("nimb " + f + " — ")) << f;
    EXPECT_THAT(help.out, HasSubstr("\nUsage:\n  nimb " + f)) << f;
    EXPECT_THAT(help.out, HasSubstr("\nExamples:\n")) << f;
    for (std::vector<std::string> other : {std::vector<std::string>{f, "-h"},
                                           {f, "list", "--help"},
                                           {"--json", f, "x", "--limit", "3", "-h"}}) {
      RunResult r = nimb(other);
      EXPECT_EQ(r.status, 0) << f;
      EXPECT_EQ(r.out, help.out) << f;
    }
    // Every subcommand the family's usage error names has a form in its help.
    for (const std::string& sub : usageWords(nimb({f}).err, f))
      EXPECT_TRUE(hasForm(help.out, f, sub)) << f << " " << sub;
  }
  EXPECT_THAT(nimb({"runners", "-h"}).out, HasSubstr("nimb runners self-update <runner-id> on|off"));
  EXPECT_THAT(nimb({"runs", "-h"}).out, HasSubstr("nimb runs remediate <job-id> --step N"));
  EXPECT_THAT(nimb({"lint", "-h"}).out, HasSubstr("--format text|json|gcc|github|sarif"));
}

TEST(Help, OtherFormsKeepTheirOwnBehaviour) {
  Nimb nimb;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      // Families without a subcommand keep their usage text.
      {{"runs"}, 1, "nimb: usage: nimb runs list|show|trigger|cancel|approve|rerun|logs\n"},
      {{"config"}, 1, "nimb: usage: nimb config list|get|set|unset\n"},
      // A word right after an option is that option's value, not a request
      // for help: the command runs and meets the missing sign-in.
      {{"secrets", "set", "X", "--value", "-h"}, 1, "nimb: no server configured"},
      {{"runs", "list", "--status", "--help"}, 1, "nimb: no server configured"},
      // Only the exact words ask for help.
      {{"lint", "--help=1"}, 2, "nimb: unknown flag --help\n"},
      {{"lint", "-help"}, 1, "nimb: no workflows found under .github/workflows in -help\n"},
      // The version words and unknown commands are not families.
      {{"nope", "--help"}, 1, "nimb: unknown command \"nope\" — see nimb help\n"},
  };
  for (const Case& c : cases) {
    RunResult r = nimb(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_THAT(r.err, StartsWith(c.err)) << c.args[0] << " " << c.args[1];
  }
  RunResult v = nimb({"version", "--help"});
  EXPECT_EQ(v.status, 0);
  EXPECT_THAT(v.out, StartsWith("nimb ")) << "version words print the version";
  EXPECT_EQ(v.out.find('\n'), v.out.size() - 1);
}

}  // namespace
}  // namespace nimb::e2e
