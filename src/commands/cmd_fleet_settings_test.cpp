/*
 * Drives the settings and secrets commands through runCmd against a RecordingServer, which answers
 * the routes registered with on() and records every request it receives. Each test checks one side
 * of a command: that usage and argument errors come back before any request is sent, which method,
 * target and body a valid command sends, and the exact text printed to standard output or standard
 * error. The Given value handed to runCmd carries the server address, an optional project and
 * further fields such as JSON output and the text fed to a prompt.
 */
#include <gtest/gtest.h>

#include "testsupport/command_run.h"

namespace nimb {
namespace {

using testing_support::RecordingServer;
using testing_support::runCmd;
using testing_support::Given;
using nlohmann::json;

// Shared by every set case whose key is unknown or whose value is missing, since neither case can
// pick a per-key usage line.
constexpr const char* kLongUsage =
    "usage: nimb settings set self_heal off|auto|approve [--project S] | "
    "public_ci on|off | auto_update on|off | fork_gate off|all|first-time "
    "--project S";

// runCmd gets no server here, yet both commands still answer with their usage line, so the usage
// check comes before any sign-in requirement.
TEST(Settings, UsageNeedsNoSignIn) {
  EXPECT_EQ(runCmd(cmdSettings, {}, {}).text(),
            "usage: nimb settings get|set <key> [value] [--project S]");
  EXPECT_EQ(runCmd(cmdSecrets, {}, {}).text(),
            "usage: nimb secrets list|set|delete [--project S]");
}

TEST(Settings, GetByScope) {
  RecordingServer srv;
  srv.on("GET", "/settings", 200,
         R"({"self_heal":"auto","public_ci":"on","auto_update":""})");
  srv.on("GET", "/projects/web/settings", 200, R"({"self_heal":"","fork_gate":""})");
  testing_support::Ran org = runCmd(cmdSettings, {"get"}, {srv.url()});
  ASSERT_TRUE(org.status.ok()) << org.text();
  // The org answer left auto_update empty, and text output prints an empty on/off value as off.
  EXPECT_EQ(org.out, "self_heal: auto\npublic_ci: on\nauto_update: off\n");
  testing_support::Ran proj = runCmd(cmdSettings, {"get"}, {srv.url(), "web"});
  ASSERT_TRUE(proj.status.ok()) << proj.text();
  // An empty self_heal stays blank while an empty fork_gate is printed as off.
  EXPECT_EQ(proj.out, "self_heal: \nfork_gate: off\n");
  // The third Given field turns on JSON: the output lists all four keys and keeps empty values as
  // empty strings rather than off.
  testing_support::Ran j = runCmd(cmdSettings, {"get"}, {srv.url(), "web", true});
  EXPECT_EQ(j.out,
            "{\n  \"self_heal\": \"\",\n  \"public_ci\": \"\",\n"
            "  \"auto_update\": \"\",\n  \"fork_gate\": \"\"\n}\n");
}

TEST(Settings, SetChecksScopeAndValueBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* project;
    const char* err;
  } cases[] = {
      {{"set", "public_ci", "on"}, "web", "public_ci is an org setting"},
      {{"set", "auto_update", "x"}, "web", "auto_update is an org setting"},
      {{"set", "fork_gate", "all"}, "",
       "fork_gate is a project setting — pass --project S"},
      {{"set", "public_ci", "On"}, "", "usage: nimb settings set public_ci on|off"},
      {{"set", "auto_update", "yes"}, "", "usage: nimb settings set auto_update on|off"},
      {{"set", "fork_gate", "some"}, "web",
       "usage: nimb settings set fork_gate off|all|first-time --project S"},
      {{"set", "colour", "red"}, "", kLongUsage},
      {{"set", "self_heal"}, "", kLongUsage},
      {{"put"}, "", R"(unknown settings subcommand "put")"},
  };
  // Scope is checked before the value, so auto_update with x under a project reports the scope and
  // not the bad value; values are case-sensitive, so On fails.
  RecordingServer srv;
  for (const Case& c : cases) {
    EXPECT_EQ(runCmd(cmdSettings, c.args, {srv.url(), c.project}).text(), c.err);
  }
  // No case may reach the server.
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Settings, SetSendsTheOneKey) {
  struct Case {
    std::vector<std::string> args;
    const char* project;
    const char* target;
    const char* body;
    const char* out;
  } cases[] = {
      {{"set", "self_heal", "Whatever Text", "extra"}, "", "/api/v1/settings",
       R"({"self_heal":"Whatever Text"})", "self_heal = Whatever Text\n"},
      {{"set", "fork_gate", "first-time"}, "web", "/api/v1/projects/web/settings",
       R"({"fork_gate":"first-time"})", "fork_gate = first-time\n"},
      {{"set", "auto_update", "off"}, "", "/api/v1/settings",
       R"({"auto_update":"off"})", "auto_update = off\n"},
  };
  // self_heal takes any text and the extra argument after it is ignored; the body carries only the
  // one key being set.
  for (const Case& c : cases) {
    RecordingServer srv;
    // Routes are registered without the /api/v1 prefix while recorded targets include it, so
    // substr(7) drops the seven characters of /api/v1 from the expected target.
    srv.on("PUT", std::string(c.target).substr(7), 200, R"({"ok":"yes"})");
    testing_support::Ran r = runCmd(cmdSettings, c.args, {srv.url(), c.project});
    ASSERT_TRUE(r.status.ok()) << r.text();
    EXPECT_EQ(srv.seen().at(0).method, "PUT");
    EXPECT_EQ(srv.seen().at(0).target, c.target);
    EXPECT_EQ(srv.seen().at(0).body, c.body);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Secrets, ListScopeColumn) {
  RecordingServer srv;
  // NPM_TOKEN has a null project_id and an updated_at; DEPLOY_KEY has a project and no timestamp.
  srv.on("GET", "/secrets", 200, R"({"secrets":[
    {"id":"1","name":"NPM_TOKEN","project_id":null,"updated_at":"2024-01-01T00:00:00Z"},
    {"id":"2","name":"DEPLOY_KEY","project_id":"p"}]})");
  testing_support::Ran r = runCmd(cmdSecrets, {"list"}, {srv.url(), "my proj"});
  ASSERT_TRUE(r.status.ok()) << r.text();
  // The project goes in the query, with its space encoded as +.
  EXPECT_EQ(srv.seen().at(0).target, "/api/v1/secrets?project=my+proj");
  // A null project_id shows as org and any other as project; UPDATED keeps only the date part, and
  // a missing timestamp shows as -.
  EXPECT_EQ(r.out,
            "NAME        SCOPE    UPDATED\n"
            "NPM_TOKEN   org      2024-01-01\n"
            "DEPLOY_KEY  project  -\n");
}

TEST(Secrets, SetFromOptionOrHiddenPrompt) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* body;
    const char* prompt;
  } cases[] = {
      {{"set", "API_KEY", "--value", "s3cr3t"}, "", R"({"value":"s3cr3t"})", ""},
      // An empty --value prompts as if it were absent.
      {{"set", "API_KEY", "--value="}, "s3cr3t\r\nnext\n", R"({"value":"s3cr3t"})",
       "secret value: "},
      {{"set", "API_KEY"}, "s3cr3t", R"({"value":"s3cr3t"})", "secret value: "},
  };
  // With --value there is no prompt and nothing on standard error; otherwise the prompt goes to
  // standard error and only the first line of input is taken, so the \r\n and the next line are
  // not part of the secret.
  for (const Case& c : cases) {
    RecordingServer srv;
    srv.on("PUT", "/secrets/API_KEY", 204, "");
    Given s(srv.url());
    s.input = c.input;
    testing_support::Ran r = runCmd(cmdSecrets, c.args, s);
    ASSERT_TRUE(r.status.ok()) << r.text();
    EXPECT_EQ(srv.seen().at(0).target, "/api/v1/secrets/API_KEY");
    EXPECT_EQ(srv.seen().at(0).body, c.body);
    EXPECT_EQ(r.out, "secret API_KEY stored\n");
    EXPECT_EQ(r.err, c.prompt);
    // The secret itself must not appear on standard output.
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
  }
}

TEST(Secrets, ReadFailureAndMissingName) {
  RecordingServer srv;
  testing_support::Ran r = runCmd(cmdSecrets, {"set", "X"}, {srv.url()});
  // With no input to read, the hidden prompt fails with EOF.
  EXPECT_EQ(r.text(), "read password: EOF");
  EXPECT_EQ(runCmd(cmdSecrets, {"set"}, {srv.url()}).text(), "missing secret name argument");
  EXPECT_EQ(runCmd(cmdSecrets, {"delete"}, {srv.url()}).text(),
            "missing secret name argument");
  EXPECT_EQ(runCmd(cmdSecrets, {"show", "X"}, {srv.url()}).text(),
            R"(unknown secrets subcommand "show")");
  // None of these cases reaches the server.
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Secrets, DeleteWithProjectQuery) {
  RecordingServer srv;
  srv.on("DELETE", "/secrets/A%2FB", 204, "");
  testing_support::Ran r = runCmd(cmdSecrets, {"delete", "A/B"}, {srv.url(), "my proj&x"});
  ASSERT_TRUE(r.status.ok()) << r.text();
  // The slash in the name is escaped as %2F so it stays one path segment; in the query the space
  // becomes + and & becomes %26, so it cannot start a new parameter.
  EXPECT_EQ(srv.seen().at(0).target, "/api/v1/secrets/A%2FB?project=my+proj%26x");
  EXPECT_EQ(r.out, "secret A/B deleted\n");
}

}  // namespace
}  // namespace nimb
