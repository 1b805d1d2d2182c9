// The control plane's side of the runner protocol, driven by a hand-made
// runner: credentials, heartbeats, claims under leases, logs by offset,
// artifacts and cache archives, cancel and a runner that goes away.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/fake_runner.h"
#include "testsupport/e2e/run.h"
#include "support/sha256.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using json = nlohmann::json;

// Fixture for the protocol tests: a fresh DevServer, a signed-in user's environment and a project
// "demo" whose checkout holds one workflow of two jobs, with test needing build, so a runner is
// offered build first and test only after build has finished.
class RunnerProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "--runners 0" leaves the server with no runners of its own, so triggered jobs wait for a
    // FakeRunner to claim them; leaseSeconds() is virtual and SetUp runs after construction, so
    // RunnerLossTest's override of it takes effect here.
    srv = std::make_unique<DevServer>(
        std::vector<std::string>{"--runners", "0", "--lease-seconds", leaseSeconds()});
    ASSERT_TRUE(srv->ok()) << srv->error();
    token = srv->signIn();
    env = srv->env(token);
    // Commands that act on a project fall back to "demo" through this variable.
    env["NIMB_PROJECT"] = "demo";
    fs::path repo = fs::path(srv->dir()) / "repo";
    writeFile(repo / ".github/workflows/ci.yml", R"(name: CI
on: workflow_dispatch
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - run: make
  test:
    needs: build
    runs-on: ubuntu-latest
    steps:
      - run: make test
)");
    ASSERT_EQ(nimb({"projects", "create", "--slug", "demo", "--local-path",
                    repo.string()}).status, 0);
  }

  RunResult nimb(std::vector<std::string> args) {
    args.insert(args.begin(), NIMB_BIN);
    return run(args, env);
  }

  std::string joinToken() {
    // Each call mints a new join token; CredentialsAreSeparate shows that one token admits a
    // single join.
    json j = json::parse(nimb({"--json", "runners", "enroll"}).out);
    return j.at("token");
  }

  std::string trigger() {
    RunResult r = nimb({"runs", "trigger", "ci.yml"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Trigger output reads "run <36-char id> (#n) triggered\n"; skipping the 4 bytes of "run "
    // leaves the id, and output of 40 bytes or fewer yields an empty string.
    return r.out.size() > 40 ? r.out.substr(4, 36) : "";
  }

  json detail(const std::string& runId) {
    return json::parse(nimb({"--json", "runs", "show", runId}).out);
  }

  // Long enough that no test here loses a job to a slow machine.
  virtual const char* leaseSeconds() const { return "120"; }

  std::unique_ptr<DevServer> srv;
  std::string token;
  std::map<std::string, std::string> env;
};

TEST_F(RunnerProtocolTest, CredentialsAreSeparate) {
  std::string t = joinToken();
  FakeRunner r(srv->url());
  ASSERT_TRUE(r.join(t, "r1"));
  EXPECT_THAT(r.credential, testing::StartsWith("nimbr_"));
  FakeRunner again(srv->url());
  EXPECT_FALSE(again.join(t, "r1"));  // one use only

  httplib::Client cli(srv->url());
  // A user's token opens no runner route, a runner's credential no user
  // route, and a join token neither.
  auto res = cli.Post("/api/v1/runner/claim", {{"Authorization", "Bearer " + token}},
                      "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = cli.Get("/api/v1/runs", r.auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = cli.Post("/api/v1/runner/heartbeat", {{"Authorization", "Bearer " + t}}, "{}",
                 "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);

  // Deleting the runner revokes its credential.
  ASSERT_EQ(nimb({"runners", "delete", r.id}).status, 0);
  res = r.post("/heartbeat", json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(RunnerProtocolTest, HeartbeatsShowAndDrainAnswers) {
  FakeRunner r(srv->url());
  ASSERT_TRUE(r.join(joinToken(), "builder"));
  // Numbers traced into the runners list below: 12.6 CPU percent prints as 13%, 1536 of 4096 MiB
  // (37.5%) prints as 37%, and 80 << 30 bytes prints as 80.0G free.
  auto res = r.post("/heartbeat", {{"cpu_percent", 12.6},
                                   {"mem_used_bytes", 1536LL << 20},
                                   {"memory_bytes", 4096LL << 20},
                                   {"disk_free_bytes", 80LL << 30},
                                   {"jobs", json::array()}});
  ASSERT_TRUE(res && res->status == 200);
  // Every heartbeat answer carries the draining flag, false until the runner is drained.
  EXPECT_EQ(json::parse(res->body)["draining"], false);
  RunResult list = nimb({"runners", "list"});
  EXPECT_THAT(list.out, testing::ContainsRegex("builder +online +0 +13% +37% +80.0G free"));
  ASSERT_EQ(nimb({"runners", "drain", r.id}).status, 0);
  res = r.post("/heartbeat", {{"jobs", json::array()}});
  EXPECT_EQ(json::parse(res->body)["draining"], true);
  // The run id is not needed here, only a queued build job that could be offered.
  trigger();
  EXPECT_TRUE(r.claim().is_null());  // a draining runner gets nothing
  ASSERT_EQ(nimb({"runners", "undrain", r.id}).status, 0);
  // Undraining makes the same queued build job claimable, without a new trigger.
  EXPECT_FALSE(r.claim().is_null());
}

TEST_F(RunnerProtocolTest, ClaimReportAndFollowTheRun) {
  FakeRunner r(srv->url());
  ASSERT_TRUE(r.join(joinToken(), "r1"));
  std::string runId = trigger();
  json c = r.claim(1000);
  ASSERT_FALSE(c.is_null());
  std::string job = c["job_id"];
  // The claim wraps the workflow job under "job": its key, its plan of steps, a GitHub-style
  // context and a folder source matching the project's --local-path.
  EXPECT_EQ(c["job"]["job_id"], "build");
  EXPECT_EQ(c["job"]["plan"]["steps"][0]["run"], "make");
  EXPECT_EQ(c["job"]["github"]["event_name"], "workflow_dispatch");
  EXPECT_EQ(c["job"]["source"]["kind"], "folder");
  // Nothing else is offered while build is unfinished, because test needs it.
  EXPECT_TRUE(r.claim().is_null());  // test needs build

  // Logs by offset: a repeat is stored once, a gap is refused with the size.
  std::string base = "/jobs/" + job + "/steps/1";
  r.post(base + "/start", json::object());
  EXPECT_EQ(r.postRaw(base + "/log?offset=0", "cc -o app\n")->status, 200);
  // Worked: the first post stored the 10 bytes "cc -o app\n"; resending from offset 0 with 13
  // bytes keeps those 10 once and adds "ok\n", so the size becomes 13.
  auto res = r.postRaw(base + "/log?offset=0", "cc -o app\nok\n");
  EXPECT_EQ(json::parse(res->body)["size"], 13);
  // Offset 99 lies past the 13 stored bytes, a gap, so the 409 answer reports 13 as the size to
  // resume from.
  res = r.postRaw(base + "/log?offset=99", "x");
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(json::parse(res->body)["size"], 13);
  r.post(base + "/finish", {{"conclusion", "success"}, {"exit_code", 0}});
  // Once the step has finished, even the correct next offset 13 is refused.
  EXPECT_EQ(r.postRaw(base + "/log?offset=13", "late")->status, 409);
  r.post("/jobs/" + job + "/finish", {{"conclusion", "success"}});
  // Finishing a job a second time is a conflict rather than a repeated success.
  EXPECT_EQ(r.post("/jobs/" + job + "/finish", {{"conclusion", "success"}})->status, 409);

  json second = r.claim(1000);
  ASSERT_FALSE(second.is_null());
  // With build finished, test is offered, and its claim carries build's result under needs.
  EXPECT_EQ(second["job"]["needs"]["build"]["result"], "success");
  r.step(second["job_id"], 1, "1 passed\n", "failure", 2);
  r.post("/jobs/" + second["job_id"].get<std::string>() + "/finish",
         {{"conclusion", "failure"}});

  RunResult logs = nimb({"runs", "logs", runId, "--follow", "1"});
  EXPECT_THAT(logs.out, HasSubstr("cc -o app\nok\n"));
  EXPECT_THAT(logs.out, HasSubstr("1 passed\n"));
  RunResult show = nimb({"runs", "show", runId});
  EXPECT_THAT(show.out, HasSubstr("completed failure"));
  // The step ended with conclusion failure and exit code 2, which show turns into this diagnosis.
  EXPECT_THAT(show.out, HasSubstr("script-failure: the script ended with exit code 2"));
}

// Renewal by beats is the scheduler's to show under a fake clock; here a
// runner that goes silent loses its job once a short lease runs out.
class RunnerLossTest : public RunnerProtocolTest {
 protected:
  // A one-second lease lets a runner that never beats lose its claimed job well within the polling
  // loop below.
  const char* leaseSeconds() const override { return "1"; }
};

TEST_F(RunnerLossTest, ARunnerThatStopsBeatingLosesItsJob) {
  FakeRunner r(srv->url());
  ASSERT_TRUE(r.join(joinToken(), "r1"));
  std::string runId = trigger();
  json c = r.claim(1000);
  ASSERT_FALSE(c.is_null());
  std::string job = c["job_id"];
  json d;
  // Polls the run up to 600 times at 100 ms, about 60 seconds, until the expired lease has
  // completed it.
  for (int i = 0; i < 600; i++) {
    d = detail(runId);
    if (d["run"]["status"] == "completed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(d["run"]["status"], "completed");
  EXPECT_EQ(d["run"]["conclusion"], "failure");
  // Losing the runner fails the job with the error "runner lost", and the same words reach its
  // logs.
  EXPECT_EQ(d["jobs"][0]["error"], "runner lost");
  EXPECT_THAT(nimb({"runs", "logs", runId}).out, HasSubstr("runner lost"));
  // The runner hears it lost the job; its reports change nothing.
  auto res = r.post("/heartbeat", {{"jobs", {job}}});
  // The heartbeat names the job the runner thinks it holds; the answer lists it under "lost".
  EXPECT_EQ(json::parse(res->body)["lost"], json::array({job}));
  EXPECT_EQ(r.post("/jobs/" + job + "/finish", {{"conclusion", "success"}})->status, 409);
}

TEST_F(RunnerProtocolTest, CancelReachesTheRunnerThroughItsBeat) {
  FakeRunner r(srv->url());
  ASSERT_TRUE(r.join(joinToken(), "r1"));
  std::string runId = trigger();
  json c = r.claim(1000);
  std::string job = c["job_id"];
  // Cancel prints the run id cut to its first 8 characters.
  ASSERT_EQ(nimb({"runs", "cancel", runId}).out, "run " + runId.substr(0, 8) + " → cancelled\n");
  auto res = r.post("/heartbeat", {{"jobs", {job}}});
  // The runner learns of the cancel only from a heartbeat, whose "cancel" list holds the named
  // jobs of a cancelled run.
  EXPECT_EQ(json::parse(res->body)["cancel"], json::array({job}));
  // A cancelled conclusion for the flagged job is accepted with 200.
  EXPECT_EQ(r.post("/jobs/" + job + "/finish", {{"conclusion", "cancelled"}})->status, 200);
  // With the run cancelled, test, which needs build, is never offered.
  EXPECT_TRUE(r.claim().is_null());
}

TEST_F(RunnerProtocolTest, ArtifactsAndCacheRoundTrip) {
  FakeRunner r(srv->url());
  ASSERT_TRUE(r.join(joinToken(), "r1"));
  trigger();
  std::string job = r.claim(1000)["job_id"];
  std::string bytes;
  // 70000 bytes built by a formula; 70000 / 1024 = 68.36, which both listings below show as 68.4K.
  for (int i = 0; i < 70000; i++) bytes += static_cast<char>((i * 7919) % 256);
  std::string sha = sha256Hex(bytes);
  std::string path = "/jobs/" + job + "/artifacts/report";
  // A digest that is not the body's is refused with 400.
  EXPECT_EQ(r.put(path + "?sha256=" + std::string(64, '0'), bytes)->status, 400);
  // An artifact named ".." is refused with 400 as well.
  EXPECT_EQ(r.put("/jobs/" + job + "/artifacts/..?sha256=" + sha, bytes)->status, 400);
  EXPECT_EQ(r.put(path + "?sha256=" + sha, bytes)->status, 201);
  // Same name and same digest again: 200 instead of 201, stored once.
  EXPECT_EQ(r.put(path + "?sha256=" + sha, bytes)->status, 200);  // a repeat
  // Same name with other content is a conflict, and the GET below still returns the first bytes.
  EXPECT_EQ(r.put(path + "?sha256=" + sha256Hex("x"), "x")->status, 409);
  EXPECT_EQ(r.get(path)->body, bytes);

  // Exactly one artifact is listed: refused and repeated uploads added none.
  json list = json::parse(nimb({"--json", "artifacts", "list"}).out);
  ASSERT_EQ(list.size(), 1u);
  std::string id = list[0]["id"];
  fs::path dir = fs::path(srv->dir()) / "dl";
  fs::create_directories(dir);
  // runIn runs nimb inside dir, so the download lands there as <id>.tar.gz.
  RunResult dl = runIn(dir.string(), {NIMB_BIN, "artifacts", "download", id}, env);
  ASSERT_EQ(dl.status, 0) << dl.err;
  EXPECT_EQ(dl.out, "saved to " + id + ".tar.gz\n");
  EXPECT_EQ(readFile(dir / (id + ".tar.gz")), bytes);
  EXPECT_EQ(list[0]["sha256"], sha);
  RunResult table = nimb({"artifacts", "list"});
  EXPECT_THAT(table.out, HasSubstr("ID        NAME    PROJECT  RUN#  SIZE   AGE"));
  // RUN# is 1, the first run of the project, and SIZE is the 68.4K traced above.
  EXPECT_THAT(table.out, HasSubstr(id.substr(0, 8) + "  report  demo     1     68.4K"));

  EXPECT_EQ(r.put("/jobs/" + job + "/cache?key=deps-linux-abc", bytes)->status, 201);
  // A cache key is written once; other content under the same key is a conflict.
  EXPECT_EQ(r.put("/jobs/" + job + "/cache?key=deps-linux-abc", "x")->status, 409);
  // "deps-mac" matches no entry, while "deps-linux-" is a prefix of "deps-linux-abc", so that
  // entry and its id come back.
  auto res = r.post("/jobs/" + job + "/cache/restore", {{"keys", {"deps-mac", "deps-linux-"}}});
  ASSERT_EQ(res->status, 200);
  json hit = json::parse(res->body);
  EXPECT_EQ(hit["key"], "deps-linux-abc");
  EXPECT_EQ(r.get("/jobs/" + job + "/cache/" + hit["id"].get<std::string>())->body, bytes);
  // No matching key answers 204 with no body.
  EXPECT_EQ(r.post("/jobs/" + job + "/cache/restore", {{"keys", {"none"}}})->status, 204);
  EXPECT_THAT(nimb({"cache", "list"}).out, HasSubstr("deps-linux-abc  project  68.4K"));
  std::string entry = json::parse(nimb({"--json", "cache", "list"}).out)[0]["id"];
  RunResult del = nimb({"cache", "delete", entry});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "cache entry deleted\n");
  EXPECT_THAT(nimb({"cache", "list"}).out, testing::Not(HasSubstr(entry.substr(0, 8))));
  // After the delete, even the prefix that matched before finds nothing.
  EXPECT_EQ(r.post("/jobs/" + job + "/cache/restore", {{"keys", {"deps-"}}})->status, 204);
}

}  // namespace
}  // namespace nimb::e2e
