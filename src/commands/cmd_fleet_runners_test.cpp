/*
 * Checks the runners command against a RecordingServer that records each request. It covers the
 * order of the usage and sign-in checks, the list table and its JSON form, and the method, target
 * and body each action sends. It also covers argument errors that send nothing and the enrollment
 * instructions, including quoting of a token with shell syntax in it. Targets are recorded with
 * the /api/v1 prefix, while registrations are made without it.
 */
#include <gtest/gtest.h>

#include "testsupport/command_run.h"

namespace nimb {
namespace {

using testing_support::RecordingServer;
using testing_support::runCmd;
using nlohmann::json;

// Without a subcommand only usage is reported; with one, requireAuth fails first because runCmd
// gets no server.
TEST(Runners, UsageNeedsNoSignIn) {
  testing_support::Ran r = runCmd(cmdRunners, {}, {});
  EXPECT_EQ(r.text(),
            "usage: nimb runners list|drain|undrain|self-update|delete|enroll");
  // With a subcommand the sign-in check comes first.
  EXPECT_EQ(runCmd(cmdRunners, {"list"}, {}).text(),
            "no server configured — `nimb login --server <url>` or set NIMB_SERVER");
}

// The first row shows derived cells: the id is cut to 8 characters, 12.6 CPU shows as 13%,
// 1610612736 of 4294967296 memory bytes (37.5%) shows as 37%, and 1099511627776 free bytes
// (1024^4) as 1.0T. The second row is online but draining, so STATE says draining and absent
// metrics print "-".
TEST(Runners, ListTable) {
  RecordingServer srv;
  srv.on("GET", "/runners", 200, R"({"runners":[
    {"id":"6a1f0c2e-1111","name":"build-01","status":"online","draining":false,
     "active_jobs":1,"cpu_percent":12.6,"memory_bytes":4294967296,
     "mem_used_bytes":1610612736,"disk_free_bytes":1099511627776},
    {"id":"77","name":"mac","status":"online","draining":true}]})");
  testing_support::Ran r = runCmd(cmdRunners, {"list"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(r.out,
            "ID        NAME      STATE     JOBS  CPU  MEM  DISK       BEAT\n"
            "6a1f0c2e  build-01  online    1     13%  37%  1.0T free  -\n"
            "77        mac       draining  0     -    -    -          -\n");
  EXPECT_EQ(srv.seen().at(0).target, "/api/v1/runners");
}

// JSON mode keeps an explicit null and an absent heartbeat as null, while active_jobs falls back
// to 0.
TEST(Runners, ListJSONKeepsNulls) {
  RecordingServer srv;
  srv.on("GET", "/runners", 200, R"({"runners":[{"id":"r1","cpu_percent":null}]})");
  testing_support::Ran r = runCmd(cmdRunners, {"list"}, {srv.url(), "", true});
  ASSERT_TRUE(r.status.ok()) << r.text();
  json j = json::parse(r.out);
  EXPECT_TRUE(j.at(0).at("cpu_percent").is_null());
  EXPECT_TRUE(j.at(0).at("last_heartbeat_at").is_null());
  EXPECT_EQ(j.at(0).at("active_jobs"), 0);
}

TEST(Runners, ActionsSendTheirBodies) {
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* target;
    const char* body;
    const char* out;
  } cases[] = {
      {{"drain", "r1"}, "POST", "/api/v1/runners/r1/drain", R"({"draining":true})",
       "drained\n"},
      {{"undrain", "r1"}, "POST", "/api/v1/runners/r1/drain",
       R"({"draining":false})", "undrained\n"},
      {{"self-update", "r1", "on"}, "POST", "/api/v1/runners/r1/auto-update",
       R"({"enabled":true})", "self-update on\n"},
      {{"self-update", "r1", "off"}, "POST", "/api/v1/runners/r1/auto-update",
       R"({"enabled":false})", "self-update off\n"},
      {{"delete", "r1"}, "DELETE", "/api/v1/runners/r1", "", "runner deleted\n"},
      // An id cannot reach another resource.
      {{"delete", "../projects/x"}, "DELETE", "/api/v1/runners/..%2Fprojects%2Fx", "",
       "runner deleted\n"},
  };
  for (const Case& c : cases) {
    RecordingServer srv;
    // substr(7) strips the seven characters of "/api/v1" to get the path the server is registered
    // under.
    srv.on(c.method, std::string(c.target).substr(7), 204, "");
    testing_support::Ran r = runCmd(cmdRunners, c.args, {srv.url()});
    ASSERT_TRUE(r.status.ok()) << c.target << ": " << r.text();
    ASSERT_EQ(srv.seen().size(), 1u);
    EXPECT_EQ(srv.seen()[0].method, c.method);
    EXPECT_EQ(srv.seen()[0].target, c.target);
    EXPECT_EQ(srv.seen()[0].body, c.body);
    EXPECT_EQ(r.out, c.out);
  }
}

// One server serves every case, and the final check proves none of them reached it.
TEST(Runners, ArgumentErrorsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"drain"}, "missing runner id argument"},
      {{"delete"}, "missing runner id argument"},
      {{"self-update", "r1"}, "missing on|off argument"},
      {{"self-update", "r1", "ON"}, R"(self-update takes on|off, got "ON")"},
      {{"self-update", "r1", ""}, R"(self-update takes on|off, got "")"},
      {{"restart", "r1"}, R"(unknown runners subcommand "restart")"},
  };
  RecordingServer srv;
  for (const Case& c : cases) {
    EXPECT_EQ(runCmd(cmdRunners, c.args, {srv.url()}).text(), c.err);
  }
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Runners, EnrollPrintsTheInstructions) {
  RecordingServer srv;
  srv.on("POST", "/enroll-tokens", 201,
         R"({"token":"nimbj_abc123","record":{"id":"t1","expires_at":"2026-11-08T11:00:00Z"}})");
  testing_support::Ran r = runCmd(cmdRunners, {"enroll"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  // With no flags the body still names both fields, as an empty name and a ttl of 0.
  EXPECT_EQ(json::parse(srv.seen().at(0).body), json::parse(R"({"name":"","ttl_minutes":0})"));
  std::string s = srv.url();
  EXPECT_EQ(r.out,
            "enrollment token (shown once, expires 2026-11-08T11:00:00Z):\n"
            "nimbj_abc123\n\n"
            "on the runner host:\n"
            "  nimb-runner join --control " + s + " --token nimbj_abc123\n\n"
            "or one container, everything included:\n"
            "  docker run -d --name nimb-runner --restart always \\\n"
            "    -e NIMB_CONTROL_URL=" + s + " -e NIMB_RUNNER_JOIN_TOKEN=nimbj_abc123 \\\n"
            "    -e NIMB_RUNNER_UPDATE=1 -e NIMB_RUNNER_CONCURRENCY=1 \\\n"
            "    -e NIMB_WORK_ROOT=/opt/nimb/work -e HOME=/root \\\n"
            "    -v /var/run/docker.sock:/var/run/docker.sock -v /opt/nimb/work:/opt/nimb/work \\\n"
            "    nimb-runner:local\n");
}

TEST(Runners, EnrollOptionsAndJSON) {
  RecordingServer srv;
  srv.on("POST", "/enroll-tokens", 201,
         R"({"token":"tok","record":{"id":"t1","expires_at":"soon","x":1}})");
  // --ttl=30x exercises the key=value form and atoi's leading-digit parse; the output keeps token
  // before record and drops the unknown "x".
  testing_support::Ran r = runCmd(cmdRunners, {"enroll", "--name", "gpu box", "--ttl=30x"},
                            {srv.url(), "", true});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(json::parse(srv.seen().at(0).body),
            json::parse(R"({"name":"gpu box","ttl_minutes":30})"));
  EXPECT_EQ(r.out,
            "{\n  \"token\": \"tok\",\n  \"record\": {\n    \"id\": \"t1\",\n"
            "    \"expires_at\": \"soon\"\n  }\n}\n");
}

// A token with shell syntax in it stays one quoted word in the pasted
// commands.
TEST(Runners, EnrollQuotesHostileToken) {
  RecordingServer srv;
  srv.on("POST", "/enroll-tokens", 201,
         R"({"token":"x;rm -rf ~ 'q'","record":{"id":"t1","expires_at":"e"}})");
  testing_support::Ran r = runCmd(cmdRunners, {"enroll"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  // The search looks only at the join command's --token argument, where each of the two inner
  // quotes appears as '\''.
  EXPECT_NE(r.out.find("--token 'x;rm -rf ~ '\\''q'\\'''\n"), std::string::npos) << r.out;
}

// Both malformed options end with a Usage error kind and no request.
TEST(Runners, EnrollMalformedOptionIsUsageErrorWithoutRequest) {
  RecordingServer srv;
  struct Case {
    Args args;
    std::string text;
  };
  const Case cases[] = {{{"enroll", "--label", "x"}, "unknown flag --label"},
                        {{"enroll", "--ttl"}, "--ttl requires a value"}};
  for (const auto& [args, text] : cases) {
    testing_support::Ran r = runCmd(cmdRunners, args, {srv.url()});
    ASSERT_FALSE(r.status.ok()) << text;
    EXPECT_EQ(r.text(), text);
    EXPECT_EQ(r.status.error().kind, ErrorKind::Usage) << text;
  }
  EXPECT_TRUE(srv.seen().empty());
}

// The server's error code and message are joined as "code: message" without change.
TEST(Runners, ControlPlaneErrorPassesThrough) {
  RecordingServer srv;
  srv.on("POST", "/runners/r9/drain", 404,
         R"({"error":{"code":"not_found","message":"no such runner"}})");
  EXPECT_EQ(runCmd(cmdRunners, {"drain", "r9"}, {srv.url()}).text(),
            "not_found: no such runner");
}

}  // namespace
}  // namespace nimb
