// Runners, artifacts and cache, settings and secrets, environments and
// deployments against the local control plane.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/run.h"
#include "support/sha256.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Each test gets its own dev server and a signed-in token. Every nimb call runs with that server's
// environment, optionally with standard input and a working directory.
class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    token = srv.signIn();
    // An empty token means sign-in failed, and the server log is printed to show why.
    ASSERT_FALSE(token.empty()) << srv.log();
  }

  RunResult nimb(std::vector<std::string> args, const std::string& input = "",
                 const std::string& cwd = "") {
    args.insert(args.begin(), NIMB_BIN);
    return cwd.empty() ? run(args, srv.env(token), input)
                       : runIn(cwd, args, srv.env(token), input);
  }

  // Appends --json after the subcommand words. Parsing with exceptions off turns invalid output
  // into a discarded value instead of throwing, so the status check above reports the failure.
  json nimbJSON(std::vector<std::string> args) {
    args.push_back("--json");
    RunResult r = nimb(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }

  DevServer srv;
  std::string token;
};

TEST_F(FleetTest, RunnersDrainSelfUpdateAndDelete) {
  // The server's own runner joins and beats with the host's figures.
  json runners;
  // Polls up to 300 times, 50 ms apart (about 15 s), until a runner is listed and its cpu_percent
  // is filled in by a heartbeat.
  for (int i = 0; i < 300 && (runners.empty() || runners[0].at("cpu_percent").is_null()); i++) {
    runners = nimbJSON({"runners", "list"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(runners.size(), 1u) << srv.log();
  EXPECT_EQ(runners[0].at("name"), "local");
  EXPECT_EQ(runners[0].at("status"), "online");
  EXPECT_GT(runners[0].at("cpus").get<int>(), 0);
  EXPECT_FALSE(runners[0].at("mem_used_bytes").is_null());
  RunResult r = nimb({"runners", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ID        NAME   STATE"));
  EXPECT_THAT(r.out, testing::ContainsRegex("local +online +0 +[0-9]+% +[0-9]+% +[0-9.]+[KMGT] free"));

  std::string id = runners[0].at("id");
  std::string name = runners[0].at("name");
  r = nimb({"runners", "drain", id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "drained\n");
  // In the table, the name is followed by two spaces and the state.
  EXPECT_THAT(nimb({"runners", "list"}).out, HasSubstr(name + "  draining"));
  EXPECT_EQ(nimb({"runners", "undrain", id}).out, "undrained\n");
  EXPECT_EQ(nimbJSON({"runners", "list"})[0].at("draining"), false);
  EXPECT_EQ(nimb({"runners", "self-update", id, "off"}).out, "self-update off\n");

  EXPECT_EQ(nimb({"runners", "delete", id}).out, "runner deleted\n");
  // The table shows only the first 8 characters of an id, so those must be gone after the delete.
  EXPECT_THAT(nimb({"runners", "list"}).out, Not(HasSubstr(id.substr(0, 8))));
  // Deleting the same runner again reports not_found with status 1.
  r = nimb({"runners", "delete", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: not_found: no such runner\n");
}

TEST_F(FleetTest, EnrollShowsTheTokenOnce) {
  RunResult r = nimb({"runners", "enroll", "--name", "gpu-02", "--ttl", "15"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("enrollment token (shown once, expires "));
  EXPECT_THAT(r.out, HasSubstr("nimb-runner join --control " + srv.url() + " --token nimbj_"));
  // Enrolling without --name or --ttl still yields a token and an expiry.
  json j = nimbJSON({"runners", "enroll"});
  EXPECT_THAT(j.at("token").get<std::string>(), HasSubstr("nimbj_"));
  EXPECT_FALSE(j.at("record").at("expires_at").get<std::string>().empty());
}

TEST_F(FleetTest, FailedDownloadLeavesNoFile) {
  fs::path dir = fs::path(srv.dir()) / "fail";
  fs::create_directories(dir);
  // dir is the working directory and must stay empty after the failed download.
  RunResult r = nimb({"artifacts", "download", "no-such-artifact"}, "", dir.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("nimb: http_error: "));
  // The message is built only when the check fails, so the iterator is dereferenced only when dir
  // holds a file.
  EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
}

TEST_F(FleetTest, SettingsByScope) {
  RunResult r = nimb({"settings", "get"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "self_heal: off\npublic_ci: off\nauto_update: on\n");
  EXPECT_EQ(nimb({"settings", "set", "public_ci", "on"}).out, "public_ci = on\n");
  EXPECT_THAT(nimb({"settings", "get"}).out, HasSubstr("public_ci: on\n"));

  // A project-scoped setting. The project's view lists self_heal and fork_gate, not the
  // organization keys.
  EXPECT_EQ(nimb({"settings", "set", "fork_gate", "all", "--project", "web"}).out,
            "fork_gate = all\n");
  EXPECT_EQ(nimb({"settings", "get", "--project", "web"}).out,
            "self_heal: off\nfork_gate: all\n");
  // The command passes any self_heal text on; the control plane decides.
  r = nimb({"settings", "set", "self_heal", "sometimes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: invalid_setting: unsupported value for self_heal\n");
}

TEST_F(FleetTest, SecretsAreStoredNeverShown) {
  // The value arrives on standard input, newline included, and the prompt goes to standard error,
  // as the next checks expect.
  RunResult r = nimb({"secrets", "set", "API_KEY"}, "hunter2-value\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secret API_KEY stored\n");
  EXPECT_EQ(r.err, "secret value: ");
  ASSERT_EQ(nimb({"secrets", "set", "DEPLOY", "--value", "v2", "--project", "web"}).status, 0);

  r = nimb({"secrets", "list"});
  EXPECT_THAT(r.out, HasSubstr("API_KEY  org"));
  // Without --project only organization secrets are listed, so the project secret DEPLOY stays
  // hidden.
  EXPECT_THAT(r.out, Not(HasSubstr("DEPLOY")));
  json j = nimbJSON({"secrets", "list", "--project", "web"});
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].at("name"), "DEPLOY");
  EXPECT_FALSE(j[0].at("project_id").is_null());
  // Neither the text nor the JSON listing may echo the value. The server log is checked for it as
  // well.
  for (const RunResult& x : {nimb({"secrets", "list"}), nimb({"secrets", "list", "--json"})}) {
    EXPECT_THAT(x.out, Not(HasSubstr("hunter2")));
  }
  EXPECT_THAT(srv.log(), Not(HasSubstr("hunter2")));

  EXPECT_EQ(nimb({"secrets", "delete", "API_KEY"}).out, "secret API_KEY deleted\n");
  EXPECT_EQ(nimb({"secrets", "delete", "API_KEY"}).status, 1);
}

TEST_F(FleetTest, EnvironmentsReadModifyWrite) {
  // Creates the environment, with approvals=1, wait=0m and branches=all filled in by default.
  RunResult r = nimb({"environments", "set", "eu/prod", "--protected", "true",
                      "--reviewers", "dev@example.com", "--project", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "eu/prod protected=true approvals=1 wait=0m branches=all "
            "reviewers=dev@example.com\n");
  r = nimb({"environments", "set", "eu/prod", "--branches", "main, release/*",
            "--approvals", "0", "--project", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "eu/prod protected=true approvals=0 wait=0m branches=selected "
            "reviewers=dev@example.com\n");
  r = nimb({"environments", "list", "--project", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("eu/prod  protected  0          0m    main,release/*  "
                               "dev@example.com"));
  EXPECT_EQ(nimb({"environments", "delete", "eu/prod", "--project", "web"}).out,
            "environment eu/prod deleted\n");
  // Only the header remains once the last environment is deleted.
  EXPECT_EQ(nimb({"environments", "list", "--project", "web"}).out,
            "NAME  GATE  APPROVALS  WAIT  BRANCHES  REVIEWERS  CREATED\n");
  EXPECT_EQ(nimb({"deployments", "list"}).out,
            "PROJECT  ENV  STATUS  JOB  RUN  APPROVALS  JOB ID\n");
  r = nimb({"deployments", "approve", "no-such-job"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: not_found: no deployment of that job is waiting\n");
}

}  // namespace
}  // namespace nimb::e2e
