// The entry as users meet it: help, version, global options, exit statuses
// and the config command against a private configuration directory.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

using ::testing::MatchesRegex;
using nimb::testing_support::TempDir;

// One help entry: two blanks, the usage form, then blanks up to the
// description's column.
std::string entry(const std::string& usage, size_t column = 0,
                  const std::string& desc = "") {
  // Worked: entry("whoami", 24, d) gives "  whoami" (8 chars), then 16 blanks, so d starts at
  // column 24; column must be at least the usage length plus 2, and with no description no padding
  // is added.
  std::string line = "  " + usage;
  if (!desc.empty()) line += std::string(column - line.size(), ' ') + desc;
  return line + "\n";
}

std::string expectedHelp() {
  // The whole help text is compared byte for byte; continuation lines carry their own indents of
  // 24 or 23 blanks rather than going through entry().
  return "nimb — NIMB control plane CLI\n"
         "\n"
         "Usage: nimb <command> [args] [--server URL] [--token T] "
         "[--project P] [--json]\n"
         "\n"
         "Auth:\n" +
         entry("login", 24,
               "exchange email+password for an API token and save it") +
         entry("logout", 24,
               "revoke the saved token and clear local credentials") +
         entry("whoami", 24, "show the authenticated user") +
         entry("token list|create|delete", 33, "manage API tokens") +
         "\nConfig:\n" +
         entry("config list|get|set|unset", 33,
               "local CLI config (~/.config/nimb/config.json)") +
         "\nProjects:\n" + entry("projects list|show|create|sync|workflows") +
         "\nRuns:\n" + entry("runs list [--status S] [--limit N]") +
         entry("runs show <run-id>") +
         entry("runs trigger [<project>] <workflow-id|path|name> [--event E] "
               "[--ref R] [--sha S] [--inputs JSON]") +
         entry("runs cancel|approve|rerun <run-id>") +
         entry("runs logs <run-id> [--job KEY] [--step N] [--follow]") +
         entry("runs remediate <job-id> --step N", 42,
               "approve a remediation proposal") +
         "\nRemote offload:\n" +
         entry("exec <workflow> [--dir DIR] [--pull DIR] [--ref R] [--sha S]") +
         std::string(24, ' ') +
         "bundle the working tree, run on the fleet, stream logs\n" +
         "\nSettings:\n" + entry("settings get") +
         entry("settings set self_heal off|auto|approve [--project S]") +
         entry("settings set public_ci on|off") +
         entry("settings set auto_update on|off") +
         entry("settings set fork_gate off|all|first-time --project S") +
         "\nRunners:\n" + entry("runners list") +
         entry("runners drain|undrain|delete <runner-id>") +
         entry("runners enroll [--name N] [--ttl MIN]", 42,
               "mint a one-time join token") +
         "\nArtifacts / cache / secrets:\n" +
         entry("artifacts list|download <id> [--out FILE]") +
         entry("cache list|delete <id>") +
         entry("secrets list|set|delete [--project S] <name>") +
         "\nEnvironments:\n" + entry("environments list [--project S]") +
         entry("environments set <name> [--protected true|false] "
               "[--approvals N]") +
         std::string(23, ' ') + "[--reviewers a@b,c@d] [--wait MIN]\n" +
         std::string(23, ' ') + "[--branches all|PATTERN,PATTERN] [--project S]\n" +
         entry("environments delete <name> [--project S]") +
         entry("deployments list [--project S]") +
         entry("deployments approve|reject <job-id>") + "\nAdvisory:\n" +
         entry("split --pattern GLOB --shards N [--root DIR]", 49,
               "suggest strategy.split and file buckets") +
         entry("lint [dir ...]", 31,
               "offline compile of .github/workflows — will NIMB run it?") +
         "\n"
         "Globals: --server, --token, --project override config and "
         "NIMB_SERVER,\n"
         "NIMB_TOKEN, NIMB_PROJECT env vars. --json prints raw JSON.\n";
}

// nimb with its configuration in a directory of its own.
class Nimb {
 public:
  // Each call prepends the binary and points XDG_CONFIG_HOME at this object's TempDir; emplace
  // leaves a caller's own XDG_CONFIG_HOME in place.
  RunResult operator()(std::vector<std::string> args,
                       std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), NIMB_BIN);
    env.emplace("XDG_CONFIG_HOME", dir_.path());
    return run(args, env);
  }
  // Where nimb keeps its configuration under that home.
  std::string file() const { return dir_.path() + "/nimb/config.json"; }
  std::string dir() const { return dir_.path() + "/nimb"; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Overwrites the file, creating its directory first, so a test can plant a hand-made or damaged
  // configuration.
  void write(const std::string& text) const {
    std::filesystem::create_directories(dir());
    std::ofstream(file()) << text;
  }

 private:
  TempDir dir_;
};

unsigned mode(const std::string& path) {
  // st starts zeroed, so a failed stat reports mode 0; only the permission bits are kept for
  // comparison.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Entry, HelpTextByteForByte) {
  Nimb nimb;
  // No words, a lone --json, help with extra and unknown words, --help, -h and --server=x before
  // help all print the same help, with status 0 and nothing on stderr.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--json"}, {"help", "runs", "--bogus"},
        {"--help"}, {"-h"}, {"--server=x", "help"}}) {
    RunResult r = nimb(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expectedHelp());
    EXPECT_EQ(r.err, "");
  }
}

TEST(Entry, VersionWords) {
  Nimb nimb;
  RunResult first = nimb({"version"});
  EXPECT_EQ(first.status, 0);
  EXPECT_THAT(first.out, MatchesRegex("nimb [^ \n]+\n"));
  for (const char* word : {"--version", "-v"}) {
    // A word after --version or -v is ignored, and the output equals that of "version".
    RunResult r = nimb({word, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, first.out);
  }
}

TEST(Entry, ErrorsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Unknown commands give status 1 and a missing option value gives 2; command names are
  // case-sensitive and a newline inside a word is printed escaped as \n.
  const Case cases[] = {
      {{"-help"}, 1, "nimb: unknown command \"-help\" — see nimb help\n"},
      {{"Config", "list"}, 1,
       "nimb: unknown command \"Config\" — see nimb help\n"},
      {{"bad\nword"}, 1,
       "nimb: unknown command \"bad\\nword\" — see nimb help\n"},
      // Only the exact word is the switch; a bare "--" is a word too.
      {{"--json=1"}, 1, "nimb: unknown command \"--json=1\" — see nimb help\n"},
      {{"--"}, 1, "nimb: unknown command \"--\" — see nimb help\n"},
      {{"config", "list", "--server"}, 2, "nimb: --server requires a value\n"},
      {{"--project"}, 2, "nimb: --project requires a value\n"},
      {{"help", "--token"}, 2, "nimb: --token requires a value\n"},
      {{"config"}, 1, "nimb: usage: nimb config list|get|set|unset\n"},
  };
  Nimb nimb;
  // No case writes anything to stdout.
  for (const auto& c : cases) {
    RunResult r = nimb(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Entry, GlobalOptionsAreTakenFromAnywhere) {
  Nimb nimb;
  ASSERT_EQ(nimb({"config", "set", "server", "http://file"}).status, 0);
  // The handler never sees them: "get" would otherwise read a flag as key.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--project", "p", "config", "get", "server"},
        {"config", "--server=http://opt", "get", "--json", "server"},
        {"config", "get", "server", "--token", "t", "--project=a=b"}}) {
    RunResult r = nimb(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "http://file\n");
  }
  // A value is taken whatever it looks like: here "--json" is the token and
  // the version word remains.
  RunResult r = nimb({"--token", "--json", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex("nimb [^ \n]+\n"));
}

TEST(Config, SetGetListUnset) {
  Nimb nimb;
  // Without a file all three keys are listed with empty values.
  EXPECT_EQ(nimb({"config", "list"}).out,
            "KEY      VALUE\nserver   \ntoken    \nproject  \n");
  EXPECT_FALSE(std::filesystem::exists(nimb.file()));  // listing never writes

  for (auto [k, v] : {std::pair{"server", "http://127.0.0.1:8080"},
                      {"token", "0123456789abc"},
                      {"project", "web"}}) {
    // The trailing "extra" is ignored, and set prints nothing.
    RunResult r = nimb({"config", "set", k, v, "extra"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A newly created directory gets mode 0750 and the file 0600.
  EXPECT_EQ(mode(nimb.dir()), 0750u);
  EXPECT_EQ(mode(nimb.file()), 0600u);
  // Written with a two-space indent and the keys in the order server, token, project.
  EXPECT_EQ(nimb.read(),
            "{\n"
            "  \"server\": \"http://127.0.0.1:8080\",\n"
            "  \"token\": \"0123456789abc\",\n"
            "  \"project\": \"web\"\n"
            "}\n");

  // The listing cuts a 13-byte token; "get" alone lists too; a key shows
  // the whole value; the environment does not change what the file says.
  const std::string table =
      "KEY      VALUE\n"
      "server   http://127.0.0.1:8080\n"
      "token    0123456789ab…\n"
      "project  web\n";
  EXPECT_EQ(nimb({"config", "list"}, {{"NIMB_TOKEN", "env"}}).out, table);
  EXPECT_EQ(nimb({"config", "get"}).out, table);
  EXPECT_EQ(nimb({"config", "list", "token"}).out, "0123456789abc\n");
  EXPECT_EQ(nimb({"config", "get", "token"}, {{"NIMB_TOKEN", "env"}}).out,
            "0123456789abc\n");

  // A 12-byte token is listed whole, so only tokens longer than 12 bytes are cut.
  ASSERT_EQ(nimb({"config", "set", "token", "0123456789ab"}).status, 0);
  EXPECT_THAT(nimb({"config", "list"}).out,
              ::testing::HasSubstr("token    0123456789ab\n"));

  ASSERT_EQ(nimb({"config", "unset", "project"}).status, 0);
  ASSERT_EQ(nimb({"config", "unset", "server"}).status, 0);
  // After both unsets, project is gone from the file while server stays as an empty string.
  EXPECT_EQ(nimb.read(),
            "{\n  \"server\": \"\",\n  \"token\": \"0123456789ab\"\n}\n");
  // Getting an unset key prints an empty line.
  EXPECT_EQ(nimb({"config", "get", "project"}).out, "\n");
}

TEST(Config, KeepsTokenIdItCannotEdit) {
  Nimb nimb;
  // A token_id set by hand survives the rewrite, placed after token and before the newly set
  // project.
  nimb.write(R"({"server":"s","token":"t","token_id":"tok-1"})");
  ::chmod(nimb.file().c_str(), 0644);
  ASSERT_EQ(nimb({"config", "set", "project", "p"}).status, 0);
  EXPECT_EQ(nimb.read(),
            "{\n  \"server\": \"s\",\n  \"token\": \"t\",\n"
            "  \"token_id\": \"tok-1\",\n  \"project\": \"p\"\n}\n");
  EXPECT_EQ(mode(nimb.file()), 0644u);  // an existing file keeps its mode
}

TEST(Config, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // token_id is kept but cannot be set; key names are case-sensitive; a missing argument prints
  // the usage; every case ends with status 1.
  const Case cases[] = {
      {{"config", "set", "token_id", "x"},
       "nimb: unknown config key \"token_id\"\n"},
      {{"config", "get", "Server"}, "nimb: unknown config key \"Server\"\n"},
      {{"config", "unset", "nope"}, "nimb: unknown config key \"nope\"\n"},
      {{"config", "set", "server"},
       "nimb: usage: nimb config set <key> <value>\n"},
      {{"config", "unset"}, "nimb: usage: nimb config unset <key>\n"},
      {{"config", "show"}, "nimb: unknown config subcommand \"show\"\n"},
  };
  Nimb nimb;
  for (const auto& c : cases) {
    RunResult r = nimb(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(nimb.file()));  // nothing written
}

TEST(Config, DamagedFileIsIgnoredThenReplaced) {
  Nimb nimb;
  // Truncated JSON: "get" prints an empty line with no error, reading the damaged file as an empty
  // configuration.
  nimb.write("{\"server\": \"http://x\", ");
  RunResult r = nimb({"config", "get", "server"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(nimb({"config", "set", "project", "p"}).status, 0);
  EXPECT_EQ(nimb.read(),
            "{\n  \"server\": \"\",\n  \"token\": \"\",\n  \"project\": "
            "\"p\"\n}\n");
}

TEST(Config, WriteErrorIsReportedWithStatusOne) {
  TempDir dir;
  // "plain" is a regular file used as XDG_CONFIG_HOME, so creating plain/nimb fails with "not a
  // directory", reported with its path and status 1.
  std::ofstream(dir.path() + "/plain") << "";
  RunResult r = run({NIMB_BIN, "config", "set", "server", "s"},
                    {{"XDG_CONFIG_HOME", dir.path() + "/plain"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: mkdir " + dir.path() + "/plain/nimb: not a directory\n");
}

}  // namespace
}  // namespace nimb::e2e
