/*
 * Drives the environments and deployments commands through runCmd against a RecordingServer, which
 * answers registered method and path pairs with a canned status and body and records every request
 * it gets. The third runCmd argument carries the server URL, the configured project and JSON mode,
 * in that order. The tests pin down which errors come before any request, that set reads before it
 * writes, how names are escaped into paths, and the exact table and JSON output.
 */
#include <gtest/gtest.h>

#include "testsupport/command_run.h"

namespace nimb {
namespace {

using testing_support::RecordingServer;
using testing_support::runCmd;
using nlohmann::json;

// Each case fails before a request: usage needs no server, the project is resolved before the
// subcommand is checked (so "bogus" without a project reports the project), and a missing
// positional is reported before anything is sent.
TEST(Environments, UsageAndProjectBeforeAnyRequest) {
  EXPECT_EQ(runCmd(cmdEnvironments, {}, {}).text(),
            "usage: nimb environments list|set|delete [--project S]");
  EXPECT_EQ(runCmd(cmdDeployments, {}, {}).text(),
            "usage: nimb deployments list|approve|reject");
  RecordingServer srv;
  EXPECT_EQ(runCmd(cmdEnvironments, {"list"}, {srv.url()}).text(),
            "set --project or nimb config set project <slug>");
  EXPECT_EQ(runCmd(cmdEnvironments, {"bogus"}, {srv.url()}).text(),
            "set --project or nimb config set project <slug>");
  EXPECT_EQ(runCmd(cmdEnvironments, {"bogus"}, {srv.url(), "web"}).text(),
            R"(unknown environments subcommand "bogus")");
  EXPECT_EQ(runCmd(cmdEnvironments, {"set"}, {srv.url(), "web"}).text(),
            "missing environment name argument");
  EXPECT_EQ(runCmd(cmdDeployments, {"approve"}, {srv.url()}).text(),
            "missing job id argument");
  EXPECT_EQ(runCmd(cmdDeployments, {"skip"}, {srv.url()}).text(),
            R"(unknown deployments subcommand "skip")");
  EXPECT_TRUE(srv.seen().empty());
}

// The second environment lacks most fields, so it renders as an open gate with 0 approvals, 0m
// wait, no reviewers and the date of a zero timestamp. Each column is its widest cell plus two
// spaces, e.g. NAME is 7 + 2 = 9 wide because of staging.
TEST(Environments, ListTable) {
  RecordingServer srv;
  srv.on("GET", "/projects/my%20web/environments", 200, R"({"environments":[
    {"name":"prod","protected":true,"required_approvals":1,"wait_minutes":0,
     "branch_policy":"selected","branch_patterns":["main","v*"],
     "reviewer_emails":["a@x","b@x"],"created_at":"2024-03-04T05:06:07Z"},
    {"name":"staging","protected":false,"branch_policy":"all"}]})");
  testing_support::Ran r = runCmd(cmdEnvironments, {"list"}, {srv.url(), "my web"});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(r.out,
            "NAME     GATE       APPROVALS  WAIT  BRANCHES  REVIEWERS  CREATED\n"
            "prod     protected  1          0m    main,v*   a@x,b@x    2024-03-04\n"
            "staging  open       0          0m    all                  0001-01-01\n");
}

TEST(Environments, SetReadsThenWrites) {
  RecordingServer srv;
  srv.on("GET", "/projects/web/environments", 200, R"({"environments":[
    {"name":"eu/prod","protected":true,"required_approvals":2,"wait_minutes":5,
     "reviewer_emails":["a@x"],"branch_policy":"all","branch_patterns":[]}]})");
  srv.on("PUT", "/projects/web/environments/eu%2Fprod", 200, R"({"environment":
    {"name":"eu/prod","protected":true,"required_approvals":2,"wait_minutes":30,
     "reviewer_emails":["a@x","c@x"],"branch_policy":"all"}})");
  testing_support::Ran r =
      runCmd(cmdEnvironments, {"set", "eu/prod", "--wait", "30"}, {srv.url(), "web"});
  ASSERT_TRUE(r.status.ok()) << r.text();
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "PUT");
  // Recorded targets carry the /api/v1 prefix that srv.on registrations leave out.
  EXPECT_EQ(seen[1].target, "/api/v1/projects/web/environments/eu%2Fprod");
  // Keys in the sent body come out in alphabetical order, and every field not named on the command
  // line carries its value from the GET answer.
  EXPECT_EQ(seen[1].body,
            R"({"branch_patterns":[],"branch_policy":"all","protected":true,)"
            R"("required_approvals":2,"reviewer_emails":["a@x"],"wait_minutes":30})");
  // The line shows what the control plane answered.
  EXPECT_EQ(r.out,
            "eu/prod protected=true approvals=2 wait=30m branches=all reviewers=a@x,c@x\n");
}

// In JSON mode the decoded answer is printed, and a field the server left out, such as
// branch_patterns, appears as null rather than missing.
TEST(Environments, SetJSONWritesTheReturnedRecord) {
  RecordingServer srv;
  srv.on("GET", "/projects/web/environments", 200, R"({"environments":[]})");
  srv.on("PUT", "/projects/web/environments/qa", 200,
         R"({"environment":{"name":"qa","created_at":"2024-03-04T05:06:07Z"}})");
  testing_support::Ran r = runCmd(cmdEnvironments, {"set", "qa"}, {srv.url(), "web", true});
  ASSERT_TRUE(r.status.ok()) << r.text();
  json j = json::parse(r.out);
  EXPECT_EQ(j.at("name"), "qa");
  EXPECT_EQ(j.at("created_at"), "2024-03-04T05:06:07Z");
  EXPECT_TRUE(j.at("branch_patterns").is_null());
}

// Two answers are registered for the same GET and the test relies on them being served in turn:
// the first run fails on the 500 before the bad --approvals value is looked at, the second reads
// an empty answer and then reports the option; no PUT is ever recorded.
TEST(Environments, FailingReadReportedBeforeBadOption) {
  RecordingServer srv;
  srv.on("GET", "/projects/web/environments", 500,
         R"({"error":{"code":"internal","message":"boom"}})");
  srv.on("GET", "/projects/web/environments", 200, "{}");
  testing_support::Ran r = runCmd(cmdEnvironments, {"set", "prod", "--approvals", "x"},
                            {srv.url(), "web"});
  EXPECT_EQ(r.text(), "internal: boom");
  r = runCmd(cmdEnvironments, {"set", "prod", "--approvals", "x"}, {srv.url(), "web"});
  EXPECT_EQ(r.text(), R"(--approvals expects an integer, got "x")");
  for (const auto& s : srv.seen()) EXPECT_EQ(s.method, "GET");
}

// A 204 with an empty body counts as success, and the message shows the unescaped name.
TEST(Environments, Delete) {
  RecordingServer srv;
  srv.on("DELETE", "/projects/web/environments/a%20b", 204, "");
  testing_support::Ran r = runCmd(cmdEnvironments, {"delete", "a b"}, {srv.url(), "web"});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(r.out, "environment a b deleted\n");
}

// APPROVALS is the count of given approvals over required_approvals, here 2 of 3; RUN gets a #
// prefix and JOB ID is printed whole.
TEST(Deployments, ListQueryAndTable) {
  const char* answer = R"({"deployments":[
    {"environment_name":"prod","status":"waiting","job_id":"job-1234567890",
     "job_name":"deploy","run_number":12,"project_slug":"web",
     "approvals":[{"user":"a"},{"user":"b"}],"required_approvals":3}]})";
  RecordingServer srv;
  srv.on("GET", "/deployments", 200, answer);
  testing_support::Ran r = runCmd(cmdDeployments, {"list"}, {srv.url()});
  ASSERT_TRUE(r.status.ok()) << r.text();
  EXPECT_EQ(srv.seen().at(0).target, "/api/v1/deployments");
  EXPECT_EQ(r.out,
            "PROJECT  ENV   STATUS   JOB     RUN  APPROVALS  JOB ID\n"
            "web      prod  waiting  deploy  #12  2/3        job-1234567890\n");
  // With a configured project the same listing adds ?project=web to the target.
  r = runCmd(cmdDeployments, {"list"}, {srv.url(), "web"});
  EXPECT_EQ(srv.seen().at(1).target, "/api/v1/deployments?project=web");
}

// Both words post the empty object to their own path and echo the word and id; in JSON mode the
// answer is printed with two-space indentation.
TEST(Deployments, ApproveAndReject) {
  for (const char* word : {"approve", "reject"}) {
    RecordingServer srv;
    srv.on("POST", std::string("/jobs/j1/") + word, 200, R"({"status":"approved"})");
    testing_support::Ran r = runCmd(cmdDeployments, {word, "j1"}, {srv.url()});
    ASSERT_TRUE(r.status.ok()) << r.text();
    EXPECT_EQ(srv.seen().at(0).target, std::string("/api/v1/jobs/j1/") + word);
    EXPECT_EQ(srv.seen().at(0).body, "{}");
    EXPECT_EQ(r.out, std::string(word) + " j1\n");
    r = runCmd(cmdDeployments, {word, "j1"}, {srv.url(), "", true});
    EXPECT_EQ(r.out, "{\n  \"status\": \"approved\"\n}\n");
  }
}

}  // namespace
}  // namespace nimb
