// Runs through the routes: list pages, log chunks that never split a
// character, run ids by prefix, and deployment approvals.
#include <gtest/gtest.h>

#include "devserver/id_prefix.h"
#include "testsupport/devserver_repo.h"
#include "testsupport/devserver_runner.h"
#include "testsupport/devserver_server.h"
#include "support/utf8.h"

namespace nimb::devserver {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing_support::TestRepo;
using testing_support::TestRunner;
using testing_support::TestServer;

// Each test gets a fresh server and repository, so run numbers start at 1 in every test.
class RunsRouteTest : public ::testing::Test {
 protected:
  // This writes ci.yml, signs in, registers it as project "demo" and keeps the first listed
  // workflow's id for triggers.
  void project(const std::string& workflow) {
    repo.write("ci.yml", workflow);
    token = srv.signIn();
    auto a = srv.call("POST", "/projects",
                      {{"slug", "demo"}, {"local_path", repo.root()}}, token);
    ASSERT_EQ(a.status, 201) << a.raw;
    auto w = srv.call("GET", "/projects/demo/workflows", nullptr, token);
    workflowId = w.body["workflows"][0]["id"];
  }
  // An empty object body takes every default: a workflow_dispatch on the default branch.
  json trigger() {
    auto a = srv.call("POST", "/projects/demo/workflows/" + workflowId + "/runs",
                      json::object(), token);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body["run"];
  }
  json detail(const std::string& id) {
    return srv.call("GET", "/runs/" + id, nullptr, token).body;
  }

  TestServer srv;
  TestRepo repo;
  std::string token, workflowId;
};

TEST_F(RunsRouteTest, ListPagesNewestFirstWithTotal) {
  project(testing_support::echoWorkflow("hi"));
  for (int i = 0; i < 5; i++) trigger();
  struct Case {
    std::string query;
    std::vector<int> numbers;
  };
  // Five runs are numbered 1..5 and listed newest first. offset=4 leaves only run 1, while
  // offset=5 and offset=99 give empty pages, yet total stays 5 in every case.
  for (const Case& c : std::vector<Case>{{"?limit=2", {5, 4}},
                                         {"?limit=2&offset=1", {4, 3}},
                                         {"?offset=4", {1}},
                                         {"?offset=5", {}},
                                         {"?offset=99", {}}}) {
    auto a = srv.call("GET", "/runs" + c.query, nullptr, token);
    ASSERT_EQ(a.status, 200) << c.query;
    std::vector<int> got;
    for (const json& r : a.body["runs"]) got.push_back(r["run_number"]);
    EXPECT_EQ(got, c.numbers) << c.query;
    EXPECT_EQ(a.body["total"], 5) << c.query;
  }
  // A negative or non-numeric offset is refused. So is a limit of 0 or above 1000.
  for (const char* bad : {"?offset=-1", "?offset=x", "?limit=0", "?limit=1001"}) {
    EXPECT_EQ(srv.call("GET", std::string("/runs") + bad, nullptr, token).status, 400)
        << bad;
  }
}

// A listing brings up to date what it answers from: the runs it shows, and
// every run's status when it filters by status. Two runs lose their runner
// and nothing else looks at them before the listings do.
TEST_F(RunsRouteTest, ListingsSeeRunsUpToDate) {
  project(testing_support::echoWorkflow("hi"));
  std::string first = trigger()["id"];
  std::string second = trigger()["id"];
  TestRunner runner(srv, token);
  ASSERT_FALSE(runner.claim().is_null());
  ASSERT_FALSE(runner.claim().is_null());
  std::string queued = trigger()["id"];
  // Both claimed runs lose their leases, while the third has no runner and stays queued.
  srv.advance(31s);  // the claims' leases run out unrenewed
  // Offset 2 of three runs is the oldest, the first run. The test shows it already failed even
  // though it was never claimed again or listed before.
  auto page = srv.call("GET", "/runs?limit=1&offset=2", nullptr, token);
  ASSERT_EQ(page.body["runs"].size(), 1u) << page.raw;
  EXPECT_EQ(page.body["runs"][0]["id"], first);
  EXPECT_EQ(page.body["runs"][0]["conclusion"], "failure");
  EXPECT_EQ(page.body["total"], 3);
  // Only the two runs that lost their runner match, newest first. The queued run is excluded.
  auto failed = srv.call("GET", "/runs?status=failure", nullptr, token);
  std::vector<std::string> ids;
  for (const json& r : failed.body["runs"]) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{second, first})) << failed.raw;
  EXPECT_EQ(failed.body["total"], 2);
}

// A string counts as valid when every position decodes to a character of nonzero length.
bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    Utf8Char u = decodeUtf8(s, i);
    if (u.len == 0) return false;
    i += u.len;
  }
  return true;
}

TEST_F(RunsRouteTest, LogChunksNeverSplitACharacter) {
  // Three-byte characters in a log longer than one chunk: some chunk end
  // falls inside one unless the server steps back.
  std::string wide;
  // 30000 three-byte characters make 90000 bytes, more than one 64 KiB chunk, so at least one
  // chunk boundary must be moved back.
  for (int i = 0; i < 30000; i++) wide += "\xe2\x82\xac";  // the euro sign
  project(testing_support::echoWorkflow(wide));
  std::string id = trigger()["id"];
  TestRunner runner(srv, token);
  std::string job = runner.claim()["job_id"];
  runner.step(job, 1, wide + "\n");
  runner.finish(job);
  // Index 1 is used because index 0 is the set-up step that every job has first.
  json step = detail(id)["jobs"][0]["steps"][1];  // after the set-up step
  ASSERT_EQ(step["status"], "completed");
  std::string stepId = step["id"];
  std::string whole;
  size_t offset = 0;
  int chunks = 0;
  // The loop follows next_offset until an empty chunk. Each chunk must be valid UTF-8 with no
  // U+FFFD, which shows no chunk ended inside a character.
  for (;; chunks++) {
    auto a = srv.call("GET", "/steps/" + stepId + "/logs?offset=" +
                                 std::to_string(offset), nullptr, token);
    ASSERT_EQ(a.status, 200);
    std::string text = a.body["text"];
    if (text.empty()) break;
    EXPECT_TRUE(validUtf8(text));
    EXPECT_EQ(text.find("\xef\xbf\xbd"), std::string::npos);
    whole += text;
    EXPECT_EQ(a.body["next_offset"], offset + text.size());
    offset = a.body["next_offset"];
  }
  EXPECT_GE(chunks, 2);
  EXPECT_NE(whole.find(wide + "\n"), std::string::npos);
  // Asked from inside a character, the stray bytes come as U+FFFD.
  size_t inside = whole.find("\xe2\x82\xac") + 1;
  auto a = srv.call("GET", "/steps/" + stepId + "/logs?offset=" +
                               std::to_string(inside), nullptr, token);
  std::string text = a.body["text"];
  EXPECT_TRUE(text.starts_with("\xef\xbf\xbd\xef\xbf\xbd\xe2\x82\xac"));
}

TEST_F(RunsRouteTest, LogChunksOfBytesThatAreNoUtf8StillMoveOn) {
  // Nothing but continuation bytes: stepping back to a character start
  // would never end, so a reader following the log would spin.
  std::string junk(70000, '\x80');
  project(testing_support::echoWorkflow("x"));
  std::string id = trigger()["id"];
  TestRunner runner(srv, token);
  std::string job = runner.claim()["job_id"];
  runner.step(job, 1, junk);
  runner.finish(job);
  std::string stepId = detail(id)["jobs"][0]["steps"][1]["id"];
  size_t offset = 0;
  for (int i = 0; i < 4 && offset < junk.size(); i++) {
    auto a = srv.call("GET", "/steps/" + stepId + "/logs?offset=" +
                                 std::to_string(offset), nullptr, token);
    ASSERT_EQ(a.status, 200);
    ASSERT_GT(a.body["next_offset"].get<size_t>(), offset);
    offset = a.body["next_offset"];
  }
  EXPECT_EQ(offset, junk.size());
}

TEST_F(RunsRouteTest, RunsAnswerToAUniquePrefix) {
  project(testing_support::echoWorkflow("hi"));
  std::string id = trigger()["id"];
  EXPECT_EQ(detail(id.substr(0, 8))["run"]["id"], id);
  // Seven characters are too short to count as a prefix, so the lookup answers 404.
  EXPECT_EQ(srv.call("GET", "/runs/" + id.substr(0, 7), nullptr, token).status, 404);
}

TEST(IdPrefixTest, MatchesExactUniqueOrNone) {
  std::vector<std::string> ids = {"abcdef0123", "abcdef0199", "12345678xx",
                                  "1234567"};
  struct Case {
    std::string given, id;
    size_t candidates;
  };
  // Candidates are listed only when the match is ambiguous. A given id that exactly matches is
  // accepted even when it is shorter than eight characters.
  for (const Case& c : std::vector<Case>{
           {"abcdef0123", "abcdef0123", 0},  // exact
           {"12345678", "12345678xx", 0},    // unique, eight characters
           {"1234567", "1234567", 0},        // exact beats the length rule
           {"abcdef01", "", 2},              // ambiguous
           {"abcdef0", "", 0},               // too short to be a prefix
           {"zzzzzzzz", "", 0},
           {"", "", 0}}) {
    IdMatch m = matchId(c.given, ids);
    EXPECT_EQ(m.id, c.id) << c.given;
    EXPECT_EQ(m.candidates.size(), c.candidates) << c.given;
  }
}

TEST_F(RunsRouteTest, AmbiguousPrefixIs409NamingTheCandidates) {
  project(testing_support::echoWorkflow("hi"));
  // Two runs whose ids share eight characters.
  trigger();
  trigger();
  {
    // The two ids are rewritten under the store's mutex to force a shared 8-character prefix.
    std::lock_guard<std::mutex> lock(srv.store().mu);
    srv.store().runs.runs[0].id = "aaaaaaaa-0001";
    srv.store().runs.runs[1].id = "aaaaaaaa-0002";
  }
  auto a = srv.call("GET", "/runs/aaaaaaaa", nullptr, token);
  EXPECT_EQ(a.status, 409);
  std::string msg = a.body["error"]["message"];
  EXPECT_NE(msg.find("aaaaaaaa-0001"), std::string::npos);
  EXPECT_NE(msg.find("aaaaaaaa-0002"), std::string::npos);
}

// The environment requires two approvals. After the first, the job stays waiting; the second,
// given by an 8-character prefix, opens the gate. A third approval is then answered 404.
TEST_F(RunsRouteTest, DeploymentWaitsForEveryRequiredApproval) {
  project(testing_support::echoWorkflow("ship", "production"));
  ASSERT_EQ(srv.call("PUT", "/projects/demo/environments/production",
                     {{"protected", true}, {"required_approvals", 2}}, token)
                .status,
            200);
  std::string id = trigger()["id"];
  srv.advance(5s);
  json job = detail(id)["jobs"][0];
  EXPECT_EQ(job["status"], "waiting");
  std::string jobId = job["id"];
  auto list = srv.call("GET", "/deployments?project=demo", nullptr, token);
  ASSERT_EQ(list.body["deployments"].size(), 1u);
  auto one = srv.call("POST", "/jobs/" + jobId + "/approve", nullptr, token);
  EXPECT_EQ(one.body["status"], "waiting");
  EXPECT_EQ(detail(id)["jobs"][0]["status"], "waiting");
  auto two = srv.call("POST", "/jobs/" + jobId.substr(0, 8) + "/approve",
                      nullptr, token);
  EXPECT_EQ(two.body["status"], "approved");
  EXPECT_EQ(srv.call("POST", "/jobs/" + jobId + "/approve", nullptr, token).status,
            404);
  // The open gate hands the job to the next runner that asks.
  EXPECT_EQ(detail(id)["jobs"][0]["status"], "queued");
  TestRunner runner(srv, token);
  json claimed = runner.claim();
  ASSERT_EQ(claimed["job_id"], jobId);
  runner.step(jobId, 1, "ship\n");
  runner.finish(jobId);
  EXPECT_EQ(detail(id)["run"]["conclusion"], "success");
}

// A single rejection fails the job with a fixed error text. After the next advance, the run
// concludes with failure.
TEST_F(RunsRouteTest, RejectedDeploymentFailsTheJob) {
  project(testing_support::echoWorkflow("ship", "production"));
  srv.call("PUT", "/projects/demo/environments/production",
           {{"protected", true}, {"required_approvals", 1}}, token);
  std::string id = trigger()["id"];
  srv.advance(5s);
  std::string jobId = detail(id)["jobs"][0]["id"];
  EXPECT_EQ(srv.call("POST", "/jobs/" + jobId + "/reject", nullptr, token)
                .body["status"],
            "rejected");
  srv.advance(1s);
  json d = detail(id);
  EXPECT_EQ(d["run"]["conclusion"], "failure");
  EXPECT_EQ(d["jobs"][0]["error"], "deployment to production was rejected");
}

}  // namespace
}  // namespace nimb::devserver
