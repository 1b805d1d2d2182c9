// State survives a restart on the same folder; a restart ends the runs it
// interrupted; no secret or password is on disk in the clear.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "devserver/persist.h"
#include "testsupport/devserver_repo.h"
#include "testsupport/devserver_runner.h"
#include "testsupport/devserver_server.h"

namespace nimb::devserver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing_support::TestRepo;
using testing_support::TestRunner;
using testing_support::TestServer;

// This text appears nowhere else, so finding it in any file under the data folder means the value
// was written in the clear.
constexpr const char* kSecretValue = "s3cr3t-value-never-on-disk";

class PersistTest : public ::testing::Test {
 protected:
  PersistTest() {
    char tmpl[] = "/tmp/nimb-persist-test-XXXXXX";
    // mkdtemp makes a unique parent folder. The data folder is a child that does not exist yet,
    // and the destructor removes the parent with everything under it.
    dir = std::string(mkdtemp(tmpl)) + "/data";
  }
  ~PersistTest() override {
    std::error_code ec;
    fs::remove_all(fs::path(dir).parent_path(), ec);
  }

  // Everything a client can list, as the client sees it.
  json snapshot(TestServer& srv, const std::string& token) {
    json out;
    for (const char* p : {"/auth/me", "/auth/tokens", "/projects",
                          "/projects/demo", "/runs", "/runners", "/artifacts",
                          "/cache", "/settings", "/projects/demo/settings",
                          "/secrets", "/secrets?project=demo",
                          "/projects/demo/environments", "/deployments"}) {
      auto a = srv.call("GET", p, nullptr, token);
      EXPECT_EQ(a.status, 200) << p << " " << a.raw;
      out[p] = a.body;
    }
    // Each run's detail goes in under its own key, so job and step state is compared as well as
    // the run list.
    for (const json& r : out["/runs"]["runs"]) {
      std::string id = r["id"];
      out["run " + id] = srv.call("GET", "/runs/" + id, nullptr, token).body;
    }
    // The token just used moved its last use; the rest must match.
    for (json& t : out["/auth/tokens"]["tokens"]) t.erase("last_used_at");
    return out;
  }

  std::string dir;
  TestRepo repo;
};

// Joins every regular file under root, the database included, into one string so the clear-text
// checks are plain substring searches.
std::string slurpTree(const std::string& root) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

TEST_F(PersistTest, EverythingIsListedTheSameAfterARestart) {
  repo.write("ci.yml",
             "name: CI\non: workflow_dispatch\njobs:\n  build:\n"
             "    runs-on: ubuntu-latest\n    environment: staging\n"
             "    steps:\n      - uses: actions/upload-artifact@v4\n"
             "        with:\n          name: report\n          path: dist\n"
             "      - uses: actions/cache@v4\n        with:\n          path: deps\n          key: deps-1\n");
  json before;
  std::string token, artifactId, enrollToken;
  std::string artifactBytes;
  {
    TestServer srv(dir);
    token = srv.signIn();
    ASSERT_EQ(srv.call("POST", "/projects",
                       {{"slug", "demo"}, {"local_path", repo.root()}}, token)
                  .status,
              201);
    std::string wf = srv.call("GET", "/projects/demo/workflows", nullptr, token)
                         .body["workflows"][0]["id"];
    // staging is the environment the workflow's job names. Protecting it with one required
    // approval holds the job until it is approved.
    ASSERT_EQ(srv.call("PUT", "/projects/demo/environments/staging",
                       {{"protected", true}, {"required_approvals", 1}}, token)
                  .status,
              200);
    ASSERT_EQ(srv.call("PUT", "/secrets/API_KEY?project=demo",
                       {{"value", kSecretValue}}, token).status, 200);
    ASSERT_EQ(srv.call("PUT", "/settings", {{"self_heal", "auto"}}, token).status, 200);
    ASSERT_EQ(srv.call("PUT", "/projects/demo/settings", {{"fork_gate", "all"}}, token)
                  .status, 200);
    ASSERT_EQ(srv.call("POST", "/auth/tokens", {{"name", "ci"}, {"days", 30}}, token)
                  .status, 201);
    enrollToken = srv.call("POST", "/enroll-tokens", {{"name", "r1"}}, token)
                      .body["token"];
    // One runner drained, another that does the job and uploads.
    TestRunner drained(srv, token, "drained"), worker(srv, token, "worker");
    // The runner is drained before the run starts. Its null claim below shows the flag held and
    // the job went only to worker.
    srv.call("POST", "/runners/" + drained.id + "/drain", {{"draining", true}}, token);
    std::string run = srv.call("POST", "/projects/demo/workflows/" + wf + "/runs",
                               json::object(), token).body["run"]["id"];
    // This gives the run time to be scheduled so its job exists before the run detail is read.
    srv.advance(2s);
    std::string job = srv.call("GET", "/runs/" + run, nullptr, token)
                          .body["jobs"][0]["id"];
    srv.call("POST", "/jobs/" + job + "/approve", nullptr, token);
    EXPECT_TRUE(drained.claim().is_null());
    ASSERT_EQ(worker.claim()["job_id"], job);
    EXPECT_EQ(worker.upload(job, "report", "archive bytes \x01\x02"), 201);
    worker.step(job, 1, "uploaded\n");
    worker.step(job, 2, "cached\n");
    worker.finish(job);
    // With this, the first server's clock has moved 32s in all, 2s above plus 30s here.
    srv.advance(30s);
    before = snapshot(srv, token);
    ASSERT_EQ(before["run " + run]["run"]["conclusion"], "success");
    artifactId = before["/artifacts"]["artifacts"][0]["id"];
    artifactBytes = srv.call("GET", "/artifacts/" + artifactId + "/download",
                             nullptr, token).raw;
    ASSERT_FALSE(artifactBytes.empty());
  }
  TestServer srv(dir);
  // A reload that finds nothing amiss gives no warnings. StoredUserKeepsItsPasswordAndSaysSo shows
  // a password mismatch being reported here.
  EXPECT_TRUE(srv.warnings().empty());
  srv.advance(32s);  // to the moment of the first snapshot
  json after = snapshot(srv, token);
  // Every listed view captured before the restart must be equal, key by key.
  for (auto& [k, v] : before.items()) EXPECT_EQ(after[k], v) << k;
  // The download uses only the first 8 characters of the id, and it must still return the stored
  // bytes after the reload.
  EXPECT_EQ(srv.call("GET", "/artifacts/" + artifactId.substr(0, 8) + "/download",
                     nullptr, token).raw,
            artifactBytes);
  // The secret still opens, with the key from the folder.
  {
    std::lock_guard<std::mutex> lock(srv.store().mu);
    const Secret& sec = srv.store().fleet.secrets.at(0);
    // Sealing binds the value to secretContext. Unsealing with the reloaded key and the same
    // context must give back the plain value.
    auto plain = store::unseal(srv.store().fleet.sealKey, sec.sealed,
                               secretContext(sec));
    ASSERT_TRUE(plain.ok()) << plain.error().text;
    EXPECT_EQ(*plain, kSecretValue);
  }
  // The whole folder is scanned for the secret, the password, the API token and the enrollment
  // token.
  std::string bytes = slurpTree(dir);
  EXPECT_EQ(bytes.find(kSecretValue), std::string::npos);
  EXPECT_EQ(bytes.find(testing_support::kPassword), std::string::npos);
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find(enrollToken), std::string::npos);
}

// Runs of one workflow hold one copy of its plan, before a restart and
// after; runs of another workflow hold their own.
TEST_F(PersistTest, RunsShareTheirWorkflowsPlan) {
  repo.write("a.yml", testing_support::echoWorkflow("a"));
  repo.write("b.yml", testing_support::echoWorkflow("b"));
  auto check = [](TestServer& srv) {
    std::lock_guard<std::mutex> lock(srv.store().mu);
    const auto& runs = srv.store().runs.runs;
    // The three runs are two of workflow a, then one of b, in creation order.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[0].plan.sameCopy(runs[1].plan));
    // sameCopy tells whether two runs hold one shared plan. The get comparison shows that b's plan
    // also differs in content.
    EXPECT_FALSE(runs[0].plan.sameCopy(runs[2].plan));
    EXPECT_NE(runs[0].plan.get(), runs[2].plan.get());
  };
  std::string token;
  json plans;
  {
    TestServer srv(dir);
    token = srv.signIn();
    ASSERT_EQ(srv.call("POST", "/projects", {{"slug", "demo"}, {"local_path", repo.root()}},
                       token).status, 201);
    json wfs = srv.call("GET", "/projects/demo/workflows", nullptr, token).body["workflows"];
    ASSERT_EQ(wfs.size(), 2u);
    // The first workflow is listed twice so that two runs share its plan.
    for (const std::string wf : {wfs[0]["id"], wfs[0]["id"], wfs[1]["id"]}) {
      std::string run = srv.call("POST", "/projects/demo/workflows/" + wf + "/runs",
                                 json::object(), token).body["run"]["id"];
      plans.push_back(srv.call("GET", "/runs/" + run, nullptr, token).body["plan"]);
    }
    check(srv);
  }
  TestServer srv(dir);
  check(srv);
  auto list = srv.call("GET", "/runs", nullptr, token).body["runs"];
  for (size_t i = 0; i < 3; i++) {
    // The list is read back to front: list[2 - i] is taken as the i-th run made, whose plan text
    // was captured above.
    std::string run = list[2 - i]["id"];
    EXPECT_EQ(srv.call("GET", "/runs/" + run, nullptr, token).body["plan"], plans[i]);
  }
}

TEST_F(PersistTest, RestartEndsRunsInProgressWithAReason) {
  repo.write("ci.yml", testing_support::echoWorkflow("working"));
  std::string token, run;
  {
    TestServer srv(dir);
    token = srv.signIn();
    srv.call("POST", "/projects", {{"slug", "demo"}, {"local_path", repo.root()}},
             token);
    std::string wf = srv.call("GET", "/projects/demo/workflows", nullptr, token)
                         .body["workflows"][0]["id"];
    run = srv.call("POST", "/projects/demo/workflows/" + wf + "/runs",
                   json::object(), token).body["run"]["id"];
    TestRunner runner(srv, token);
    // The runner claims the job but never reports a step or a finish. The run is therefore still
    // running when the scope ends.
    ASSERT_FALSE(runner.claim().is_null());
    srv.advance(1500ms);
    ASSERT_EQ(srv.call("GET", "/runs/" + run, nullptr, token).body["run"]["status"],
              "running");
    // Stopped here without settling, as by a crash.
  }
  TestServer srv(dir);
  // An hour later the run is still cancelled, and the step log carries the same reason as the job
  // error.
  srv.advance(1h);
  json d = srv.call("GET", "/runs/" + run, nullptr, token).body;
  EXPECT_EQ(d["run"]["status"], "cancelled");
  EXPECT_EQ(d["jobs"][0]["error"], "the control plane restarted while the job ran");
  std::string step = d["jobs"][0]["steps"][0]["id"];
  std::string log = srv.call("GET", "/steps/" + step + "/logs", nullptr, token)
                        .body["text"];
  EXPECT_NE(log.find("the control plane restarted while the job ran"),
            std::string::npos)
      << log;
}

TEST_F(PersistTest, StoredUserKeepsItsPasswordAndSaysSo) {
  { TestServer first(dir); }
  // The first start created the user with the default password. This start passes another
  // password, which the reload does not apply.
  TestServer srv(dir, testing_support::kEmail, "another password");
  ASSERT_EQ(srv.warnings().size(), 1u);
  EXPECT_NE(srv.warnings()[0].find("keeps its stored password"), std::string::npos);
  // The stored password still signs in, and the password passed at the second start gets 401.
  srv.signIn();  // the first start's password
  EXPECT_EQ(srv.call("POST", "/auth/token",
                     {{"email", testing_support::kEmail}, {"password", "another password"}})
                .status,
            401);
}

}  // namespace
}  // namespace nimb::devserver
