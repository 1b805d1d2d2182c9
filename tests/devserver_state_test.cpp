// The devserver keeps its state in its data folder: a stop and a start on
// the same folder show the same things, a kill in the middle of writes
// loses none the clients saw succeed, and the folder holds no secret in
// the clear.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bundle/bundle.h"
#include "devserver/store/db.h"
#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/fake_runner.h"
#include "testsupport/e2e/run.h"
#include "support/sha256.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Checks that the devserver's state persists in its data folder across restarts. Each fixture
// makes a fresh temporary root with a data subfolder, and start() launches a DevServer there with
// no runners of its own. Api sends the bearer token to /api/v1 routes and strips runner fields
// that change with the clock. One test fills many kinds of state, records the listings, stops with
// SIGTERM, restarts and compares, then searches every stored file for plain secrets. The other
// kills the server during concurrent writes, checks the store's integrity and confirms that each
// write answered with success is still there.
constexpr const char* kSecret = "value-of-the-deploy-key-7f3a";

class Api {
 public:
  Api(const std::string& url, std::string token) : c_(url), token_(std::move(token)) {
    // set_read_timeout takes seconds and microseconds: 30 s before a call gives up.
    c_.set_read_timeout(30, 0);
  }
  httplib::Result call(const std::string& method, const std::string& path,
                       const json& body = nullptr) {
    httplib::Headers h = {{"Authorization", "Bearer " + token_}};
    std::string p = "/api/v1" + path;
    // A null body, the default, is sent as an empty string.
    std::string b = body.is_null() ? "" : body.dump();
    if (method == "GET") return c_.Get(p.c_str(), h);
    if (method == "DELETE") return c_.Delete(p.c_str(), h);
    if (method == "PUT") return c_.Put(p.c_str(), h, b, "application/json");
    // Any method other than GET, DELETE or PUT is sent as a POST.
    return c_.Post(p.c_str(), h, b, "application/json");
  }
  json get(const std::string& path) {
    auto r = call("GET", path);
    // Both "no response" and a non-200 status fail the check; with no response an empty json is
    // returned.
    EXPECT_TRUE(r && r->status == 200) << path;
    json v = r ? json::parse(r->body, nullptr, false) : json();
    // Online runners report a heartbeat a few seconds before now: the one
    // part of a listing that moves with the clock.
    if (path == "/runners") {
      for (json& x : v["runners"]) {
        x.erase("last_heartbeat_at");
        x.erase("metrics_at");
      }
    }
    return v;
  }

 private:
  httplib::Client c_;
  std::string token_;
};

class DevserverStateTest : public ::testing::Test {
 protected:
  DevserverStateTest() {
    // mkdtemp fills in the X characters in place; root keeps the resulting path.
    char tmpl[] = "/tmp/nimb-state-e2e-XXXXXX";
    root = mkdtemp(tmpl);
    data = root + "/data";
  }
  ~DevserverStateTest() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root, ec);
  }
  // Runs are worked by a hand-made runner (support/fake_runner.h).
  std::unique_ptr<DevServer> start() {
    auto srv = std::make_unique<DevServer>(
        std::vector<std::string>{"--data", data, "--runners", "0"});
    EXPECT_TRUE(srv->ok()) << srv->error();
    return srv;
  }
  std::string root, data;
};

std::string allBytes(const std::string& dir) {
  std::string out;
  // Every regular file in the tree is read into one buffer, so a single find covers all stored
  // files, subfolders included.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out += readFile(e.path());
  return out;
}

TEST_F(DevserverStateTest, EverythingIsThereAfterAStopAndAStart) {
  // The job uploads an artifact named report, so artifact listing and download have something to
  // persist.
  writeFile(root + "/repo/.github/workflows/ci.yml",
            "name: CI\non: workflow_dispatch\njobs:\n  build:\n"
            "    runs-on: ubuntu-latest\n    steps:\n"
            "      - uses: actions/upload-artifact@v4\n        with:\n"
            "          name: report\n          path: dist\n");
  auto srv = start();
  std::string token = srv->signIn();
  ASSERT_FALSE(token.empty());
  Api api(srv->url(), token);
  ASSERT_EQ(api.call("POST", "/projects",
                     {{"slug", "demo"}, {"local_path", root + "/repo"}})->status, 201);
  // This value is later searched for in the raw data folder.
  ASSERT_EQ(api.call("PUT", "/secrets/DEPLOY_KEY", {{"value", kSecret}})->status, 200);
  ASSERT_EQ(api.call("PUT", "/projects/demo/environments/prod",
                     {{"protected", true}, {"required_approvals", 1}})->status, 200);
  ASSERT_EQ(api.call("POST", "/auth/tokens", {{"name", "ci"}})->status, 201);
  auto enrolled = api.call("POST", "/enroll-tokens", {{"name", "r1"}});
  ASSERT_EQ(enrolled->status, 201);
  // The id of the first listed workflow; the run below is started on it.
  std::string wf = api.get("/projects/demo/workflows")["workflows"][0]["id"];
  std::string runId = json::parse(
      api.call("POST", "/projects/demo/workflows/" + wf + "/runs", json::object())->body)
      ["run"]["id"];
  FakeRunner runner(srv->url());
  ASSERT_TRUE(runner.join(json::parse(enrolled->body)["token"], "r1"));
  std::string job = runner.claim(1000)["job_id"];
  std::string archive = "archive \x01\x02 bytes";
  // The query carries the SHA-256 of the exact body being uploaded.
  EXPECT_EQ(runner.put("/jobs/" + job + "/artifacts/report?sha256=" + sha256Hex(archive),
                       archive)->status, 201);
  runner.step(job, 1, "uploaded\n", "success");
  runner.post("/jobs/" + job + "/finish", {{"conclusion", "success"}});
  // Every listing here is recorded now and must come back identical after the restart.
  std::vector<std::string> paths = {"/projects", "/projects/demo", "/runs",
                                    "/runs/" + runId, "/runners", "/artifacts",
                                    "/cache", "/secrets",
                                    "/projects/demo/environments", "/settings"};
  json before;
  for (const auto& p : paths) before[p] = api.get(p);
  ASSERT_EQ(before["/runs/" + runId]["run"]["conclusion"], "success");
  // Artifact bytes are kept by id for a byte-for-byte comparison later.
  std::map<std::string, std::string> artifacts;
  for (const json& a : before["/artifacts"]["artifacts"]) {
    std::string id = a["id"];
    artifacts[id] = api.call("GET", "/artifacts/" + id + "/download")->body;
  }
  RunResult cli = run({NIMB_BIN, "runs", "list"}, srv->env(token));
  ASSERT_EQ(cli.status, 0) << cli.err;
  // A SIGTERM stop must end with exit status 0.
  ASSERT_EQ(srv->stop(SIGTERM), 0);

  srv = start();
  Api again(srv->url(), token);  // the old token still works
  // Exact equality; only the /runners heartbeat fields are removed first by Api::get.
  for (const auto& p : paths) EXPECT_EQ(again.get(p), before[p]) << p;
  for (const auto& [id, bytes] : artifacts)
    EXPECT_EQ(again.call("GET", "/artifacts/" + id + "/download")->body, bytes);
  // The client lists the same run (its table shows ages, which move on).
  RunResult later = run({NIMB_BIN, "runs", "list"}, srv->env(token));
  EXPECT_EQ(later.status, 0) << later.err;
  // Only the first 8 characters of the run id are matched in the table.
  EXPECT_THAT(cli.out, ::testing::HasSubstr(runId.substr(0, 8)));
  EXPECT_THAT(later.out, ::testing::HasSubstr(runId.substr(0, 8)));
  // The joined runner goes on with its credential: no second enrollment.
  FakeRunner same(srv->url());
  same.credential = runner.credential;
  // A 204 here, rather than an authorization error, shows the saved credential is still accepted
  // after the restart.
  auto claimed = same.post("/claim", {{"wait_ms", 0}});
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->status, 204);
  // None of the secret, the password, the API token or the runner credential may appear as plain
  // bytes in any stored file.
  std::string disk = allBytes(data);
  EXPECT_EQ(disk.find(kSecret), std::string::npos);
  EXPECT_EQ(disk.find(DevServer::kPassword), std::string::npos);
  EXPECT_EQ(disk.find(token), std::string::npos);
  EXPECT_EQ(disk.find(runner.credential), std::string::npos);
}

// A small bundle of its own content per index.
Bundle makeBundle(const std::string& root, int i) {
  std::string dir = root + "/src" + std::to_string(i);
  // Each index gets different file content, so each bundle has a different hash.
  writeFile(dir + "/file.txt", "content " + std::to_string(i) + "\n");
  Expected<Bundle> b = bundleDir(dir);
  EXPECT_TRUE(b.ok());
  return *b;
}

TEST_F(DevserverStateTest, AKillMidBurstLosesNoAnsweredWrite) {
  auto srv = start();
  std::string token = srv->signIn();
  Api setup(srv->url(), token);
  ASSERT_EQ(setup.call("POST", "/projects",
                       {{"slug", "demo"}, {"repo_url", "https://example.com/a/b.git"}})
                ->status,
            201);
  std::vector<Bundle> bundles;
  // All 20 bundles are built before the burst starts.
  for (int i = 0; i < 20; i++) bundles.push_back(makeBundle(root, i));

  std::mutex mu;
  std::vector<std::string> savedSecrets, savedBundles;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // Four secret writers, each making unique names S_<writer>_<count>.
  for (int w = 0; w < 4; w++) {
    writers.emplace_back([&, w] {
      Api api(srv->url(), token);
      for (int i = 0; !stop; i++) {
        std::string name = "S_" + std::to_string(w) + "_" + std::to_string(i);
        auto r = api.call("PUT", "/secrets/" + name, {{"value", "v"}});
        // A call with no response means the connection failed, taken as the server being gone.
        if (!r) break;  // the server is gone
        // Only names answered with 200 are recorded; these are the writes that must survive.
        if (r->status == 200) {
          std::lock_guard<std::mutex> lock(mu);
          savedSecrets.push_back(name);
        }
      }
    });
  }
  // One more thread uploads bundles with a raw client, since these bodies are gzip files read from
  // disk.
  writers.emplace_back([&] {
    httplib::Client c(srv->url());
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    for (size_t i = 0; !stop && i < bundles.size(); i++) {
      std::string body = readFile(bundles[i].path);
      auto r = c.Put(("/api/v1/projects/demo/source?sha256=" + bundles[i].hash).c_str(),
                     h, body, "application/gzip");
      if (!r) break;
      if (r->status == 200) {
        std::lock_guard<std::mutex> lock(mu);
        savedBundles.push_back(bundles[i].hash);
      }
    }
  });
  std::this_thread::sleep_for(700ms);
  // The kill comes before the stop flag, so writers are likely in the middle of requests when the
  // server dies.
  int st = srv->stop(SIGKILL);
  stop = true;
  for (auto& t : writers) t.join();
  // WIFSIGNALED confirms the process ended by the signal rather than by exiting.
  ASSERT_TRUE(WIFSIGNALED(st));
  for (const Bundle& b : bundles) fs::remove(b.path);
  // With no answered write the test would prove nothing.
  ASSERT_FALSE(savedSecrets.empty());

  {
    // The store is opened directly while no server runs, and the block closes it before the
    // restart.
    auto db = devserver::store::Db::open(data + "/state.db");
    ASSERT_TRUE(db.ok()) << db.error().text;
    EXPECT_EQ(*(*db)->integrityCheck(), "ok");
  }
  srv = start();
  Api api(srv->url(), token);
  json listed = api.get("/secrets");
  std::set<std::string> names;
  for (const json& s : listed["secrets"]) names.insert(s["name"].get<std::string>());
  for (const std::string& n : savedSecrets) EXPECT_TRUE(names.count(n)) << n;
  for (const std::string& h : savedBundles) {
    // Each answered bundle must still resolve by its hash.
    auto r = api.call("GET", "/projects/demo/source/resolve?sha256=" + h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << h;
  }
  // Files no record names (a write cut short) are gone after the start.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(data + "/blobs")) {
    // No leftover temporary blob, whose name would start with .tmp, may remain after the start.
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    files++;
  }
  // At least one blob file must exist per answered bundle upload.
  EXPECT_GE(files, savedBundles.size());
}

}  // namespace
}  // namespace nimb::e2e
