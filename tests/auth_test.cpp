// Sign-in, the current user, API tokens and sign-out against the local
// control plane.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using json = nlohmann::json;

// Drives the nimb binary end to end against a DevServer that each test gets fresh as the fixture's
// member. SetUp stops the test at once if that server did not come up. nimb() puts the binary path
// first and lays extra variables over srv.env(). config() reads back the JSON file the client
// writes under the server's directory. Tests check exact output, exit status and what sign-in,
// token commands and logout leave in that file. login() signs in with options only and returns the
// stored token for later NIMB_TOKEN use.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv.ok()) << srv.error(); }

  RunResult nimb(std::vector<std::string> args,
                 std::map<std::string, std::string> extra = {},
                 const std::string& input = "") {
    // The binary becomes argv[0], so callers pass only the subcommand words.
    args.insert(args.begin(), NIMB_BIN);
    auto env = srv.env();
    // An entry in extra replaces a same-named entry from srv.env(), so a test can swap NIMB_TOKEN,
    // NIMB_SERVER or NIMB_PROJECT for one call.
    for (auto& [k, v] : extra) env[k] = v;
    return run(args, env, input);
  }

  // Test LoginReadsLinesFromAPipeAndStoresTheToken points XDG_CONFIG_HOME at srv.dir() +
  // "/config", so this is the file the client uses under that setting.
  std::string configFile() const { return srv.dir() + "/config/nimb/config.json"; }

  json config() const {
    std::ifstream f(configFile());
    std::stringstream ss;
    ss << f.rdbuf();
    // With no callback and exceptions off, a missing or malformed file yields a discarded value
    // instead of a throw, so "nothing saved" checks fail as assertions.
    return json::parse(ss.str(), nullptr, false);
  }

  // Signs in with both options; returns the stored token.
  std::string login() {
    RunResult r = nimb({"login", "--email", DevServer::kUser, "--password",
                        DevServer::kPassword});
    // EXPECT rather than ASSERT, because ASSERT macros only work in functions returning void.
    EXPECT_EQ(r.status, 0) << r.err;
    // An object without a "token" key gives the empty string here.
    return config().value("token", "");
  }

  DevServer srv;
};

TEST_F(AuthTest, LoginReadsLinesFromAPipeAndStoresTheToken) {
  // Piped stdin: the email line ends in \n and the password line in \r\n, so the password is only
  // right if login drops the trailing carriage return.
  RunResult r = nimb({"login", "--name", "laptop"}, {},
                     std::string(DevServer::kUser) + "\n" + DevServer::kPassword + "\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Both prompts go to stderr with no newline, even though the answers come from a pipe rather
  // than a terminal.
  EXPECT_EQ(r.err, "email: password: ");
  // Only a hex prefix of the token is printed, followed by an ellipsis, never the whole value.
  EXPECT_THAT(r.out, MatchesRegex("logged in as dev@example\\.com; token nimb_[0-9a-f]+… "
                                  "saved to .*/config/nimb/config\\.json\n"));
  json cfg = config();
  EXPECT_EQ(cfg["server"], srv.url());
  EXPECT_THAT(cfg.value("token", ""), MatchesRegex("nimb_[0-9a-f]{40}"));
  EXPECT_FALSE(cfg.value("token_id", "").empty());
  // No --project was given, so no project key is written at all.
  EXPECT_FALSE(cfg.contains("project"));

  // The stored credentials are enough from here on.
  RunResult who = run({NIMB_BIN, "whoami"}, {{"XDG_CONFIG_HOME", srv.dir() + "/config"}});
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_THAT(who.out, MatchesRegex("EMAIL +NAME +ROLE +ORG\ndev@example\\.com +dev +admin +[-0-9a-f]{36}\n"));

  RunResult list = nimb({"token", "list"}, {{"NIMB_TOKEN", cfg["token"]}});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("laptop"));
  // The full token, read back from config, must not appear anywhere in the listing.
  EXPECT_THAT(list.out, ::testing::Not(HasSubstr(cfg.value("token", "")))) << "only the prefix is shown";
}

TEST_F(AuthTest, LoginWithOptionsNeverPromptsAndKeepsTheProjectRule) {
  // Input is supplied on purpose: with both options set it must stay unread, which the empty
  // stderr below proves.
  RunResult r = nimb({"login", "--email", DevServer::kUser, "--password",
                      DevServer::kPassword, "--project", "web"},
                     {}, "unread\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(config()["project"], "web");

  // Without --project the stored project stays, even when the variable names another.
  r = nimb({"login", "--email", DevServer::kUser, "--password", DevServer::kPassword},
           {{"NIMB_PROJECT", "other"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(config()["project"], "web");
}

TEST_F(AuthTest, LoginFailuresSaveNothing) {
  RunResult r = nimb({"login", "--email", DevServer::kUser, "--password", "wrong"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: invalid_credentials: invalid e-mail or password\n");
  // After a rejected password, the config file must not exist at all.
  EXPECT_FALSE(std::filesystem::exists(configFile()));

  // Only the email line is piped, so reading the password hits end of input after both prompts
  // have been printed.
  r = nimb({"login"}, {}, "dev@example.com\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "email: password: \nnimb: read password: EOF\n");

  // Without srv.env() no server is known, so login must fail before prompting even though two
  // answer lines are waiting.
  r = run({NIMB_BIN, "login"}, {{"XDG_CONFIG_HOME", srv.dir() + "/config"}}, "x\ny\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("nimb: no server configured")) << "no prompt first";
  EXPECT_FALSE(std::filesystem::exists(configFile()));
}

TEST_F(AuthTest, TokensAreCreatedListedUsedAndDeleted) {
  std::string token = login();
  std::map<std::string, std::string> auth = {{"NIMB_TOKEN", token}};

  // "read, write" has a blank after the comma; the record must hold the trimmed list
  // ["read","write"].
  RunResult made = nimb({"token", "create", "--name", "ci", "--scopes", "read, write",
                         "--days", "7", "--json"}, auth);
  ASSERT_EQ(made.status, 0) << made.err;
  json answer = json::parse(made.out);
  // The full secret appears only in this create answer; the record id is what delete takes.
  std::string ciToken = answer["token"];
  std::string ciID = answer["record"]["id"];
  EXPECT_EQ(answer["record"]["scopes"], json({"read", "write"}));
  EXPECT_FALSE(answer["record"]["expires_at"].is_null());

  // With no --name the table still gets some name word, so the pattern below only asks for a run
  // of non-blanks.
  RunResult plain = nimb({"token", "create"}, auth);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, MatchesRegex("token [^ ]+ created; save it now — it is shown once:\n"
                                      "nimb_[0-9a-f]{40}\n"));

  RunResult list = nimb({"token", "list"}, auth);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, MatchesRegex("ID +NAME +PREFIX +SCOPES +CREATED +EXPIRES\n(.|\n)*"));
  // Scopes are shown joined by a comma, and the created time is shown as an age in seconds.
  EXPECT_THAT(list.out, MatchesRegex("(.|\n)*ci +nimb_[0-9a-f]+ +read,write +[0-9]+s ago +[0-9][^\n]*\n(.|\n)*"));
  // The login token is named "cli" and has no expiry.
  EXPECT_THAT(list.out, MatchesRegex("(.|\n)*cli +nimb_[^\n]* -\n(.|\n)*")) << "no expiry shows as -";

  // The ci token is checked before deletion so the failure below is due to the delete.
  EXPECT_EQ(nimb({"whoami"}, {{"NIMB_TOKEN", ciToken}}).status, 0);
  RunResult del = nimb({"token", "delete", ciID}, auth);
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "token deleted\n");
  RunResult gone = nimb({"whoami"}, {{"NIMB_TOKEN", ciToken}});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "nimb: unauthorized: missing or invalid token\n");

  // Deleting the same id twice is an error: exit 1 with not_found.
  RunResult again = nimb({"token", "delete", ciID}, auth);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "nimb: not_found: no such token\n");
}

TEST_F(AuthTest, WhoamiAsJSONIsTheUserRecord) {
  RunResult r = nimb({"whoami", "--json"}, {{"NIMB_TOKEN", login()}});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exact pretty-printed layout: two-space indent and a fixed key order.
  EXPECT_THAT(r.out, MatchesRegex("\\{\n  \"id\": \"[-0-9a-f]+\",\n  \"email\": \"dev@example.com\",\n"
                                  "  \"name\": \"dev\",\n  \"role\": \"admin\",\n"
                                  "  \"org_id\": \"[-0-9a-f]+\"\n\\}\n"));
}

TEST_F(AuthTest, LogoutRevokesAndClearsButKeepsServerAndProject) {
  RunResult in = nimb({"login", "--email", DevServer::kUser, "--password",
                       DevServer::kPassword, "--project", "web"});
  ASSERT_EQ(in.status, 0) << in.err;
  // The token is kept so it can be tried after logout.
  std::string token = config()["token"];

  RunResult out = nimb({"logout"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "logged out; local credentials cleared\n");
  json cfg = config();
  // The token key is kept as an empty string while token_id is removed.
  EXPECT_EQ(cfg["token"], "");
  EXPECT_FALSE(cfg.contains("token_id"));
  EXPECT_EQ(cfg["server"], srv.url());
  EXPECT_EQ(cfg["project"], "web");
  EXPECT_EQ(nimb({"whoami"}, {{"NIMB_TOKEN", token}}).status, 1) << "the token was revoked";

  // Nothing stored and no server reachable: still a clean sign-out.
  RunResult again = nimb({"logout"}, {{"NIMB_SERVER", "http://127.0.0.1:1"}});
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(AuthTest, ArgumentErrorsComeBeforeSignIn) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The fixture never signs in, so whoami has no credentials; each case must fail with exit 1 and
  // its own message.
  const std::vector<Case> cases = {
      {{"token"}, "nimb: usage: nimb token list|create|delete\n"},
      {{"token", "delete"}, "nimb: missing token id argument\n"},
      {{"token", "frob"}, "nimb: unknown token subcommand \"frob\"\n"},
      {{"whoami"}, "nimb: not logged in — `nimb login` or set NIMB_TOKEN\n"},
  };
  for (const Case& c : cases) {
    RunResult r = nimb(c.args);
    // The last argument labels which case failed.
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

}  // namespace
}  // namespace nimb::e2e
