/*
 * Drives the scheduler through a Store of hand-built runs, acting as both the control plane and
 * the runners. The fixture adds runs, claims jobs by runner, and finishes a job by reporting step
 * 1 started and finished and then the job finished, all at fixed times. Each test walks one path:
 * ordering by needs and labels, conditions, continue-on-error, lease renewal and loss, fail-fast,
 * cancel and rerun, time limits, and log appends and the log cap.
 */
#include "devserver/scheduler.h"

#include <gtest/gtest.h>

#include "devserver/server.h"

namespace nimb::devserver {
namespace {

using namespace std::chrono_literals;

// Reads the whole stored log of a step.
std::string logText(const SimStep& st) { return *st.log.read(0, st.log.size()); }

// A fixed start time keeps lease and time-limit arithmetic exact.
FleetTime t0() { return FleetTime(std::chrono::seconds(1'800'000'000)); }

// key, jobId and name are all the key. Step 0 is the set-up step and step 1 is the single real
// step.
SimJob job(std::string key, std::vector<std::string> needs = {}) {
  SimJob j;
  j.id = "id-" + key;
  j.key = key;
  j.jobId = key;
  j.name = key;
  j.needs = std::move(needs);
  j.runsOn = {"ubuntu-latest"};
  SimStep setup;
  setup.id = j.id + "-0";
  setup.number = 0;
  SimStep step;
  step.id = j.id + "-1";
  step.number = 1;
  j.steps = {setup, step};
  return j;
}

// Matrix combinations share the job id.
std::vector<SimJob> matrix(const std::string& id, int n, bool failFast = true) {
  std::vector<SimJob> out;
  for (int i = 0; i < n; i++) {
    // Combination keys are distinct, "test (0)", "test (1)" and so on, while jobId is shared,
    // which is how failFast finds siblings.
    SimJob j = job(id + " (" + std::to_string(i) + ")");
    j.jobId = id;
    j.matrix = true;
    j.failFast = failFast;
    out.push_back(j);
  }
  return out;
}

Runner runner(std::string id, std::vector<std::string> labels = {"ubuntu-latest", "self-hosted"}) {
  Runner r;
  r.id = id;
  r.name = id;
  r.labels = std::move(labels);
  return r;
}

class SchedulerTest : public ::testing::Test {
 protected:
  SimRun& addRun(std::vector<SimJob> jobs) {
    SimRun r;
    // Run ids number from 1 in insertion order.
    r.id = "run" + std::to_string(s.runs.runs.size() + 1);
    r.createdAt = t0();
    r.jobs = std::move(jobs);
    s.runs.runs.push_back(std::move(r));
    return s.runs.runs.back();
  }
  std::string claim(const Runner& r, FleetTime at = t0()) {
    std::optional<Claim> c = claimJob(s, r, at);
    // An empty string means no job was claimed.
    return c ? c->job->key : "";
  }
  void finish(const std::string& key, const std::string& conclusion,
              FleetTime at = t0(), std::map<std::string, std::string> outputs = {}) {
    for (SimRun& r : s.runs.runs) {
      for (SimJob& j : r.jobs) {
        if (j.key != key) continue;
        ASSERT_TRUE(stepStarted(j, 1, at).ok());
        // A failed step reports exit code 1, any other conclusion 0.
        ASSERT_TRUE(stepFinished(j, StepReport{1, conclusion, conclusion == "failure" ? 1 : 0, "", {}}, at).ok());
        ASSERT_TRUE(jobFinished(s, r, j, JobReport{conclusion, "", std::move(outputs)}, at).ok());
        return;
      }
    }
    FAIL() << "no job " << key;
  }
  SimJob& find(const std::string& key) {
    for (SimRun& r : s.runs.runs) {
      for (SimJob& j : r.jobs) {
        if (j.key == key) return j;
      }
    }
    // Throws rather than failing an assertion, because it must return a reference.
    throw std::runtime_error("no job " + key);
  }

  Store s;
};

TEST_F(SchedulerTest, NeedsOrderAndLabels) {
  SimRun& run = addRun({job("build"), job("test", {"build"})});
  // The mac runner's labels do not include ubuntu-latest.
  EXPECT_EQ(claim(runner("mac", {"macos"})), "");  // labels do not cover runs-on
  Runner linux = runner("r1", {"Ubuntu-Latest"});   // compared without case
  EXPECT_EQ(claim(linux), "build");
  EXPECT_EQ(claim(linux), "");  // test waits for build
  EXPECT_EQ(run.status, "running");
  EXPECT_EQ(find("build").steps[0].status, "running");  // set-up step
  // finish starts step 1, which completes the set-up step with success.
  finish("build", "success");
  EXPECT_EQ(find("build").steps[0].conclusion, "success");
  EXPECT_EQ(claim(linux), "test");
  finish("test", "success");
  EXPECT_EQ(run.status, "completed");
  EXPECT_EQ(run.conclusion, "success");

  Runner drained = runner("r2");
  drained.draining = true;
  addRun({job("again")});
  // The new run has a ready job, but a draining runner is refused before any run is scanned.
  EXPECT_EQ(claim(drained), "");
}

TEST_F(SchedulerTest, FailedNeedSkipsDependentsUnlessTheyAskForFailure) {
  SimJob onFailure = job("report", {"build"});
  onFailure.ifCond = "${{ failure() }}";
  SimRun& run = addRun({job("build"), job("deploy", {"build"}), onFailure});
  Runner r = runner("r1");
  ASSERT_EQ(claim(r), "build");
  finish("build", "failure");
  // deploy's steps were never started, so each becomes skipped along with the job.
  EXPECT_EQ(find("deploy").conclusion, "skipped");
  EXPECT_EQ(find("deploy").steps[1].conclusion, "skipped");
  // failure() holds after build failed, so report runs.
  EXPECT_EQ(claim(r), "report");
  finish("report", "success");
  // The run fails on build's failure even though report succeeded.
  EXPECT_EQ(run.conclusion, "failure");
}

TEST_F(SchedulerTest, ConditionsReadNeedsOutputsAndInputs) {
  SimJob yes = job("yes", {"build"});
  yes.ifCond = "needs.build.outputs.ship == 'true' && inputs.go";
  SimJob no = job("no", {"build"});
  no.ifCond = "${{ needs.build.outputs.ship == 'false' }}";
  SimJob broken = job("broken", {"build"});
  broken.ifCond = "needs.build.outputs.ship ==";
  SimRun& run = addRun({job("build"), yes, no, broken});
  run.inputs = {{"go", true}};
  Runner r = runner("r1");
  ASSERT_EQ(claim(r), "build");
  finish("build", "success", t0(), {{"ship", "true"}});
  EXPECT_EQ(find("no").conclusion, "skipped");
  // The incomplete expression fails the job instead of skipping it, with an error prefixed "if: ".
  EXPECT_EQ(find("broken").conclusion, "failure");
  EXPECT_NE(find("broken").error.find("if: "), std::string::npos);
  EXPECT_EQ(claim(r), "yes");
}

TEST_F(SchedulerTest, ContinueOnErrorCountsAsSuccess) {
  SimJob flaky = job("flaky");
  flaky.continueOnError = true;
  SimRun& run = addRun({flaky, job("after", {"flaky"})});
  Runner r = runner("r1");
  ASSERT_EQ(claim(r), "flaky");
  // The job keeps its own failure; only the run and its dependents treat it as success.
  finish("flaky", "failure");
  EXPECT_EQ(find("flaky").conclusion, "failure");
  EXPECT_EQ(claim(r), "after");
  finish("after", "success");
  EXPECT_EQ(run.conclusion, "success");
}

TEST_F(SchedulerTest, LeaseRenewedByHeartbeatsAndLostAfterItRunsOut) {
  s.opts.leaseSeconds = 15;
  SimRun& run = addRun({job("build")});
  Runner r = runner("r1");
  ASSERT_EQ(claim(r, t0()), "build");
  SimJob& j = find("build");
  EXPECT_EQ(activeJobs(s, "r1"), 1);
  // A beat that does not list the job renews nothing.
  renewLeases(s, "r1", {}, t0() + 10s);
  EXPECT_EQ(*j.leaseUntil, t0() + 15s);
  // This beat lists the job, so the lease moves to t0 + 25 s.
  renewLeases(s, "r1", {j.id}, t0() + 10s);
  advanceRun(s, run, t0() + 25s);  // the lease's last moment
  EXPECT_EQ(j.status, "running");
  advanceRun(s, run, t0() + 25s + 1ms);
  EXPECT_EQ(j.status, "completed");
  EXPECT_EQ(j.conclusion, "failure");
  EXPECT_EQ(j.error, "runner lost");
  EXPECT_NE(logText(j.steps[0]).find("runner lost"), std::string::npos);
  EXPECT_EQ(run.conclusion, "failure");
  // The lost runner's late reports change nothing and it is told so.
  EXPECT_TRUE(jobFinished(s, run, j, JobReport{"success", "", {}}, t0() + 30s).ok());
  EXPECT_EQ(j.conclusion, "failure");
  EXPECT_EQ(activeJobs(s, "r1"), 0);
}

TEST_F(SchedulerTest, FailFastStopsSiblingsOfAFailedCombination) {
  SimRun& run = addRun(matrix("test", 3));
  Runner a = runner("a"), b = runner("b");
  // Two runners each take a combination; test (2) stays queued.
  std::string first = claim(a), second = claim(b);
  ASSERT_EQ(first, "test (0)");
  ASSERT_EQ(second, "test (1)");
  finish(first, "failure");
  SimJob& running = find(second);
  EXPECT_EQ(running.conclusion, "cancelled");
  EXPECT_TRUE(running.stopPending);
  // test (2) was still queued, so it ends cancelled with no stop pending.
  EXPECT_EQ(find("test (2)").conclusion, "cancelled");
  // The runner hears of it with its next beat, and lets go with its report.
  EXPECT_EQ(renewLeases(s, "b", {running.id}, t0() + 1s),
            std::vector<std::string>{running.id});
  EXPECT_EQ(activeJobs(s, "b"), 1);
  EXPECT_TRUE(jobFinished(s, run, running, JobReport{"cancelled", "", {}}, t0() + 2s).ok());
  EXPECT_EQ(activeJobs(s, "b"), 0);
  // Releasing the last pending stop leaves the run completed with failure from test (0).
  EXPECT_EQ(run.status, "completed");
  EXPECT_EQ(run.conclusion, "failure");
}

TEST_F(SchedulerTest, WithoutFailFastSiblingsGoOn) {
  SimRun& run = addRun(matrix("test", 2, false));
  Runner a = runner("a");
  ASSERT_EQ(claim(a), "test (0)");
  finish("test (0)", "failure");
  EXPECT_EQ(claim(a), "test (1)");
  finish("test (1)", "success");
  EXPECT_EQ(run.conclusion, "failure");
}

TEST_F(SchedulerTest, CancelStopsHeldJobsAndNeverHandsOutTheRest) {
  SimRun& run = addRun({job("a"), job("b")});
  Runner r = runner("r1");
  ASSERT_EQ(claim(r), "a");
  cancelRun(s, run, t0() + 1s);
  EXPECT_EQ(run.status, "cancelled");
  EXPECT_EQ(find("a").conclusion, "cancelled");
  EXPECT_EQ(find("a").steps[0].conclusion, "cancelled");
  EXPECT_EQ(claim(r), "");
  // The cancelled job a is still held by r1, so r1's beat returns its id to stop.
  EXPECT_EQ(renewLeases(s, "r1", {find("a").id}, t0() + 2s).size(), 1u);
  // Rerun while the runner still stops the old attempt: nobody claims it
  // until the runner lets go.
  restartRun(run, [](const SimJob&) { return true; });
  // a is skipped while its stop is pending, so r2 gets b.
  EXPECT_EQ(claim(runner("r2"), t0() + 3s), "b");
  EXPECT_TRUE(jobFinished(s, run, find("a"), JobReport{"cancelled", "", {}}, t0() + 4s).ok());
  EXPECT_EQ(claim(runner("r2"), t0() + 5s), "a");
  EXPECT_EQ(find("a").attempt, 2);
}

TEST_F(SchedulerTest, AJobPastItsTimeLimitIsEndedHereToo) {
  s.opts.leaseSeconds = 600;
  SimRun& run = addRun({job("slow")});
  // The plan gives slow a 60 s limit, and the 600 s lease keeps the lease from ending the job
  // first.
  run.plan = RunPlan(nlohmann::ordered_json{{"jobs", {{{"key", "slow"}, {"timeout_seconds", 60}}}}});
  ASSERT_EQ(claim(runner("r1")), "slow");
  SimJob& j = find("slow");
  advanceRun(s, run, t0() + 90s);  // the runner's own limit plus our grace
  EXPECT_EQ(j.status, "running");
  advanceRun(s, run, t0() + 90s + 1ms);
  EXPECT_EQ(j.conclusion, "failure");
  EXPECT_EQ(j.error, "the job exceeded its time limit of 60 s");
  // The stopped job still answers r1's beat with a stop.
  EXPECT_EQ(renewLeases(s, "r1", {j.id}, t0() + 91s), std::vector<std::string>{j.id});
  EXPECT_EQ(run.conclusion, "failure");
}

TEST_F(SchedulerTest, LogsAppendByOffsetOnce) {
  addRun({job("a")});
  ASSERT_EQ(claim(runner("r1")), "a");
  SimJob& j = find("a");
  ASSERT_TRUE(stepStarted(j, 1, t0()).ok());
  EXPECT_EQ(appendStepLog(j, 1, 0, "hello ")->size, 6u);
  EXPECT_EQ(appendStepLog(j, 1, 0, "hello world\n")->size, 12u);  // a retry
  // Offset 20 lies past the 12 stored bytes, so nothing is written and the runner must resend.
  EXPECT_TRUE(appendStepLog(j, 1, 20, "gap")->badOffset);
  EXPECT_EQ(logText(j.steps[1]), "hello world\n");
  ASSERT_TRUE(stepFinished(j, StepReport{1, "success", 0, "", {}}, t0()).ok());
  // Nothing new at the stored size is not a refusal, even for an ended step.
  EXPECT_FALSE(appendStepLog(j, 1, 12, "")->refused);
  EXPECT_TRUE(appendStepLog(j, 1, 12, "late\n")->refused);
  EXPECT_EQ(logText(j.steps[1]), "hello world\n");
}

TEST_F(SchedulerTest, LogCappedWithOneLine) {
  addRun({job("a")});
  ASSERT_EQ(claim(runner("r1")), "a");
  SimJob& j = find("a");
  ASSERT_TRUE(stepStarted(j, 1, t0()).ok());
  std::string big(kMaxStepLogBytes - 1, 'x');
  EXPECT_FALSE(appendStepLog(j, 1, 0, big)->capped);
  LogAppend a = *appendStepLog(j, 1, big.size(), "ab");
  EXPECT_TRUE(a.capped);
  // (kMaxStepLogBytes - 1) + 1 byte of "ab" + the 30-byte truncation line.
  EXPECT_EQ(j.steps[1].log.size(), kMaxStepLogBytes + 30);
  EXPECT_TRUE(logText(j.steps[1]).ends_with("xa" "nimb: log truncated at 64 MiB\n"));
  // A capped log stores nothing more and keeps reporting capped.
  EXPECT_TRUE(appendStepLog(j, 1, a.size, "more")->capped);
  EXPECT_EQ(j.steps[1].log.size(), kMaxStepLogBytes + 30);
}

}  // namespace
}  // namespace nimb::devserver
