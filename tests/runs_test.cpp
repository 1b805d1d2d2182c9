// Projects and runs against the local control plane: creating a project
// from a checkout, triggering by every workflow form, reading logs once and
// followed, and how a failed step shows.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/e2e/devserver.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Fixture with a DevServer that runs jobs itself, and a checkout of four workflows: CI on push and
// dispatch, Nightly failing with exit 3, and two Deploy files sharing one name; it signs in and
// creates project "demo" from the checkout.
class RunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    repo = fs::path(srv.dir()) / "repo";
    fs::path wf = repo / ".github" / "workflows";
    writeFile(wf / "ci.yml", R"(name: CI
on: [push, workflow_dispatch]
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - name: Greet
        run: echo hello from ci
      - name: Build
        run: |
          echo building
          printf 'compiled %s\n' "$GITHUB_REF_NAME"
)");
    writeFile(wf / "nightly.yml", R"(name: Nightly
on: workflow_dispatch
jobs:
  check:
    runs-on: ubuntu-latest
    steps:
      - name: Break
        run: |
          echo about to fail
          exit 3
      - name: Never
        run: echo unreachable
)");
    // Both files are named "Deploy", which makes triggering by that name ambiguous.
    for (const char* f : {"deploy-a.yml", "deploy-b.yml"}) {
      writeFile(wf / f, "name: Deploy\non: push\njobs:\n  go:\n    runs-on: "
                        "ubuntu-latest\n    steps:\n      - run: echo go\n");
    }
    env = srv.env(srv.signIn());
    env["NIMB_PROJECT"] = "demo";
    RunResult r = nimb({"projects", "create", "--slug", "demo",
                        "--local-path", repo.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "project demo created\n");
  }

  RunResult nimb(std::vector<std::string> args) {
    args.insert(args.begin(), NIMB_BIN);
    return run(args, env);
  }

  // Triggers and returns the new run's id.
  std::string trigger(const std::string& workflow) {
    RunResult r = nimb({"runs", "trigger", workflow});
    EXPECT_EQ(r.status, 0) << r.err;
    // The regex pins the format so that substr(4, 36) lands on the id: "run " is 4 bytes and the
    // id 36.
    EXPECT_THAT(r.out, testing::MatchesRegex(
                           "run [0-9a-f-]{36} \\(#[0-9]+\\) triggered\n"));
    return r.out.size() > 40 ? r.out.substr(4, 36) : "";
  }

  // The workflow id of a path, from the JSON workflow list.
  std::string workflowID(const std::string& path) {
    // The JSON list holds objects with path and id; the id of the first matching path is returned,
    // or an empty string when none matches.
    RunResult r = nimb({"--json", "projects", "workflows", "demo"});
    for (const json& w : json::parse(r.out)) {
      if (w["path"] == path) return w["id"];
    }
    return "";
  }

  DevServer srv;
  fs::path repo;
  std::map<std::string, std::string> env;
};

TEST_F(RunsTest, ProjectListingAndSync) {
  RunResult r = nimb({"projects", "list"});
  // Worked: the SOURCE column is as wide as the repo path, so the 6-letter header gets path length
  // minus 6 blanks before its two-blank gap.
  EXPECT_EQ(r.out, "SLUG  NAME  SOURCE" + std::string(repo.string().size() - 6, ' ') +
                       "  BRANCH\ndemo  demo  " + repo.string() + "  main\n");
  r = nimb({"projects", "sync", "demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(".github/workflows/ci.yml        CI       ok      0\n"));
  // Forty hex digits follow "synced at"; the per-workflow lines may come after.
  EXPECT_THAT(r.out, testing::MatchesRegex("synced at [0-9a-f]{40}\n(.|\n)*"));
}

TEST_F(RunsTest, TriggerByNamePathFileNameAndID) {
  std::string id = workflowID(".github/workflows/ci.yml");
  ASSERT_FALSE(id.empty());
  for (const std::string& w :
       {std::string("CI"), std::string(".github/workflows/ci.yml"),
        std::string("ci.yml"), id}) {
    // Name, full path, file name and workflow id each resolve to the same workflow.
    EXPECT_FALSE(trigger(w).empty()) << w;
  }
  RunResult r = nimb({"runs", "list"});
  // Five newlines: the header line plus one line for each of the four runs.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
}

TEST_F(RunsTest, AmbiguousAndUnknownWorkflows) {
  RunResult r = nimb({"runs", "trigger", "Deploy"});
  EXPECT_EQ(r.status, 1);
  // An ambiguous name fails with status 1 and lists every matching path.
  EXPECT_EQ(r.err,
            "nimb: workflow \"Deploy\" is ambiguous: "
            ".github/workflows/deploy-a.yml, .github/workflows/deploy-b.yml\n");
  // The leading "demo" is the optional project argument before the workflow.
  r = nimb({"runs", "trigger", "demo", "nope.yml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nimb: no workflow matching \"nope.yml\" in project demo\n");
}

TEST_F(RunsTest, LogsOnceThenFollowedToTheEnd) {
  std::string id = trigger("CI");
  // At once: one chunk per step, whatever has been written so far; the
  // runner's own set-up lines come first.
  RunResult once = nimb({"runs", "logs", id});
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_THAT(once.out, testing::StartsWith("== Set up job\n"));
  EXPECT_THAT(once.out, HasSubstr("== Build\n"));

  // Followed: each step's real output after its header, in order.
  RunResult all = nimb({"runs", "logs", id, "--follow", "1"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.out, testing::MatchesRegex(
                           "== Set up job\n(.|\n)*== Greet\n(.|\n)*hello from ci\n(.|\n)*"
                           "== Build\n(.|\n)*building\n(.|\n)*compiled main\n(.|\n)*"));

  RunResult show = nimb({"runs", "show", id});
  // A plain trigger records event workflow_dispatch on refs/heads/main.
  EXPECT_THAT(show.out, HasSubstr("completed success (workflow_dispatch refs/heads/main)"));
  EXPECT_THAT(show.out, HasSubstr("    ✓ Greet"));
  EXPECT_THAT(show.out, HasSubstr("    ✓ Build"));
}

TEST_F(RunsTest, FailingStepShowsMarkAndDiagnosis) {
  std::string id = trigger("nightly.yml");
  // --job check limits the output to that job.
  RunResult logs = nimb({"runs", "logs", id, "--job", "check", "--follow", "1"});
  ASSERT_EQ(logs.status, 0) << logs.err;
  // The header of "Never" still prints, but its output never appears, as the next check confirms.
  EXPECT_THAT(logs.out, testing::MatchesRegex("(.|\n)*about to fail\n(.|\n)*== Never\n(.|\n)*"));
  EXPECT_THAT(logs.out, Not(HasSubstr("unreachable")));

  RunResult show = nimb({"runs", "show", id});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_THAT(show.out, HasSubstr("completed failure"));
  // Only the mark, status, diagnosis and the start of the fix line are pinned; the fix text itself
  // may vary.
  EXPECT_THAT(show.out, HasSubstr("    ✗ Break                                completed\n"
                                  "      → script-failure: the script ended with exit code 3\n"
                                  "        fix: "));
  // A "-" marks a step that never ran.
  EXPECT_THAT(show.out, HasSubstr("    - Never"));

  RunResult failed = nimb({"runs", "list", "--status", "failure"});
  // The status filter includes this run, found by its 8-character short id.
  EXPECT_THAT(failed.out, HasSubstr(id.substr(0, 8)));
  RunResult rerun = nimb({"runs", "rerun", id});
  EXPECT_EQ(rerun.out, "run " + id.substr(0, 8) + " → queued\n");
}

TEST_F(RunsTest, OutsideContributionsWaitForApprovalOrCancel) {
  auto prRun = [&] {
    // Triggered as pull_request, the run waits for approval or a cancel instead of running.
    RunResult r = nimb({"runs", "trigger", "CI", "--event", "pull_request"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(4, 36);
  };
  std::string first = prRun();
  RunResult r = nimb({"runs", "cancel", first});
  EXPECT_EQ(r.out, "run " + first.substr(0, 8) + " → cancelled\n");
  // Cancelling a finished run fails with status 1 and the error code run_finished.
  r = nimb({"runs", "cancel", first});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("run_finished"));

  std::string second = prRun();
  r = nimb({"runs", "approve", second});
  EXPECT_EQ(r.out, "run " + second.substr(0, 8) + " → queued\n");
  // A second approve fails, since the run no longer waits.
  r = nimb({"runs", "approve", second});
  EXPECT_EQ(r.status, 1);
  r = nimb({"runs", "logs", second, "--follow", "1"});
  EXPECT_THAT(r.out, HasSubstr("hello from ci\n"));
  EXPECT_THAT(nimb({"runs", "show", second}).out, HasSubstr("completed success"));
}

// A job naming a protected environment waits at its gate: an approval lets
// it run, a rejection fails the run.
TEST_F(RunsTest, ProtectedEnvironmentGatesItsJob) {
  // Written after SetUp, so the sync below is needed before ship.yml can be triggered.
  writeFile(repo / ".github/workflows/ship.yml", R"(name: Ship
on: workflow_dispatch
jobs:
  ship:
    runs-on: ubuntu-latest
    environment: production
    steps:
      - run: echo shipped
)");
  ASSERT_EQ(nimb({"projects", "sync", "demo"}).status, 0);
  RunResult r = nimb({"environments", "set", "production", "--protected", "true",
                      "--reviewers", DevServer::kUser});
  ASSERT_EQ(r.status, 0) << r.err;

  // The job id of the run's deployment once it waits at the gate.
  auto waitingJob = [&](const std::string& runId) -> std::string {
    // Polls up to 200 times at 50 ms, about 10 seconds; lenient parsing (nullptr, false) turns
    // non-JSON output into a discarded value that is not an array, so the loop sees an empty list;
    // both a waiting deployment and "waiting" in the run's show are needed, and the first such job
    // id is returned, or an empty string on timeout.
    for (int i = 0; i < 200; i++) {
      json list = json::parse(nimb({"--json", "deployments", "list"}).out, nullptr, false);
      std::string show = nimb({"runs", "show", runId}).out;
      for (const json& d : list.is_array() ? list : json::array()) {
        if (d["status"] == "waiting" && show.find("waiting") != std::string::npos) {
          return d["job_id"];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  };

  std::string approved = trigger("ship.yml");
  std::string job = waitingJob(approved);
  ASSERT_FALSE(job.empty()) << nimb({"deployments", "list"}).out;
  r = nimb({"deployments", "list"});
  // One row with project, environment, status, job key, run #1, the count 0/1 and the job id.
  EXPECT_THAT(r.out, HasSubstr("demo     production  waiting  ship  #1   0/1        " + job));
  r = nimb({"deployments", "approve", job});
  EXPECT_EQ(r.out, "approve " + job + "\n");
  r = nimb({"runs", "logs", approved, "--follow", "1"});
  EXPECT_THAT(r.out, HasSubstr("shipped\n"));
  EXPECT_THAT(nimb({"runs", "show", approved}).out, HasSubstr("completed success"));

  std::string rejected = trigger("ship.yml");
  // The first run's deployment no longer waits after its approval, so the waiting one found is
  // this run's.
  job = waitingJob(rejected);
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(nimb({"deployments", "reject", job}).out, "reject " + job + "\n");
  r = nimb({"runs", "logs", rejected, "--follow", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The step's heading names it; its output never came.
  EXPECT_THAT(r.out, Not(::testing::ContainsRegex("(^|\n)shipped\n")));
  // A rejection fails the run rather than leaving it waiting.
  EXPECT_THAT(nimb({"runs", "show", rejected}).out, HasSubstr("completed failure"));
}

}  // namespace
}  // namespace nimb::e2e
