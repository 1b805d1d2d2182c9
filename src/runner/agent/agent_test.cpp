#include "runner/agent/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/fake_plane.h"

namespace nimb::runner::agent {
namespace {

using ::testing::HasSubstr;
using testing_support::FakePlane;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Builds a minimal order with an empty step list; the key goes into both jobId and jobKey, and
// every order shares runId run1 and run number 7.
json orderJSON(const std::string& key) {
  JobOrder s;
  s.runId = "run1";
  s.jobId = key;
  s.jobKey = key;
  s.runNumber = 7;
  s.plan = {{"steps", json::array()}};
  return toJSON(s);
}

// Holds each job until released or cancelled; counts how many run at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // running counts jobs inside fn now, most is its peak, started counts every entry, and released
  // holds tokens not yet taken; a job leaves on one token or on cancel.
  int running = 0, most = 0, released = 0, started = 0;

  ExecuteFn fn() {
    return [this](const JobOrder&, JobSink&, const Context& cancel) -> Expected<JobResult> {
      {
        std::unique_lock<std::mutex> lock(mu);
        running++;
        started++;
        most = std::max(most, running);
        // The wait below uses 5 ms slices because cancelling the context does not notify cv; a job
        // held here only sees a cancel on its next wake-up.
        cv.notify_all();
        while (released == 0 && !cancel.done()) cv.wait_for(lock, std::chrono::milliseconds(5));
        // A job freed by cancel while no token is left takes none, so tokens released earlier
        // still wait for later jobs.
        if (released > 0) released--;
        running--;
        cv.notify_all();
      }
      JobResult r;
      // The conclusion follows only the cancel context, so a job that took a token but was
      // cancelled before this check still reports cancelled.
      r.conclusion = cancel.done() ? "cancelled" : "success";
      return r;
    };
  }
  template <typename P>
  bool waitFor(P p) {
    std::unique_lock<std::mutex> lock(mu);
    // Gives up after 10 s and returns whether p held, so a stuck agent fails the ASSERT instead of
    // hanging the test.
    return cv.wait_for(lock, std::chrono::seconds(10), p);
  }
  void release(int n) {
    std::lock_guard<std::mutex> lock(mu);
    // Only adds tokens and notifies nobody; waiting jobs see them on their next 5 ms wake-up.
    released += n;
  }
};

// Runs an Agent against the fake control plane on its own thread.
class AgentTest : public ::testing::Test {
 protected:
  // Joins without a credential using the test token, then builds the runner's client from the
  // answer with retries of 1 to 10 ms that give up after 3 s; 200 ms claim waits and 50 ms beats
  // keep each test within a few seconds.
  void start(ExecuteFn exec, int concurrency = 1) {
    ControlPlane anon(plane_.url(), "");
    Expected<json> j = anon.join(ctx_, {{"token", "nimbj_test"}});
    ASSERT_TRUE(j.ok()) << j.error().text;
    runnerId_ = (*j)["runner_id"];
    cp_ = std::make_unique<ControlPlane>(
        plane_.url(), (*j)["credential"].get<std::string>(),
        RetryPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(10),
                    std::chrono::milliseconds(3000)});
    AgentConfig cfg;
    cfg.runnerId = runnerId_;
    cfg.labels = {"self-hosted", "linux"};
    cfg.concurrency = concurrency;
    cfg.claimWaitMs = 200;
    cfg.heartbeat = std::chrono::milliseconds(50);
    agent_ = std::make_unique<Agent>(*cp_, cfg, std::move(exec), probe_, out_);
    // end_ is written on this thread and read by tests only after join, which orders the write
    // before the read.
    thread_ = std::thread([this] { end_ = agent_->run(stop_); });
  }
  void finish() {
    stop_.cancel();
    // The joinable check lets TearDown run after tests that already joined thread_ themselves.
    if (thread_.joinable()) thread_.join();
  }
  void TearDown() override { finish(); }

  // Waits until the runner has sent n more heartbeats.
  void afterBeats(int n) {
    // The count is read under the fake's lock before waiting, so n counts beats after this call,
    // not since start.
    int from = 0;
    {
      std::lock_guard<std::mutex> lock(plane_.mu);
      from = plane_.beats;
    }
    ASSERT_TRUE(plane_.waitFor([&] { return plane_.beats >= from + n; }));
  }

  json jobFinish(const std::string& id) {
    std::lock_guard<std::mutex> lock(plane_.mu);
    // A null finish means the job has not been reported finished.
    return plane_.jobs[id].finish;
  }

  FakePlane plane_;
  Gate gate_;  // outlives the agent's threads: TearDown stops them first
  Context ctx_;
  Context stop_;
  HostProbe probe_{"/tmp"};
  std::ostringstream out_;
  // Declared before agent_, like probe_ and out_, so it is destroyed after the Agent that holds a
  // reference to it.
  std::unique_ptr<ControlPlane> cp_;
  std::unique_ptr<Agent> agent_;
  std::thread thread_;
  std::string runnerId_;
  AgentEnd end_ = AgentEnd::Stopped;
};

// Four queued jobs and two slots: once both run and several beats pass, two jobs must still be
// queued, so no claim happened while both slots were busy; four tokens then let all finish, and
// the peak must stay 2.
TEST_F(AgentTest, RunsAtMostItsSlotsAtOnce) {
  Gate& gate = gate_;
  for (int i = 1; i <= 4; i++) plane_.addJob("J" + std::to_string(i), orderJSON("k"));
  start(gate.fn(), 2);
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 2; }));
  afterBeats(4);  // the claim loop went round a few times with both slots busy
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    EXPECT_EQ(plane_.queue.size(), 2u);
  }
  gate.release(4);
  ASSERT_TRUE(plane_.waitFor([&] {
    for (const auto& [id, j] : plane_.jobs) {
      if (j.finish.is_null()) return false;
    }
    return true;
  }));
  EXPECT_EQ(gate.most, 2);
  EXPECT_EQ(jobFinish("J4").at("conclusion"), "success");
}

TEST_F(AgentTest, StepsLogsArchivesAndResultsReachTheControlPlane) {
  char tmpl[] = "/tmp/nimb-agent-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/dist.tgz") << "artifact-bytes";
  std::ofstream(dir + "/cache.tgz") << "cache-bytes";
  plane_.addJob("J1", orderJSON("build"));
  start([&](const JobOrder& order, JobSink& sink, const Context&) -> Expected<JobResult> {
    EXPECT_EQ(order.jobKey, "build");
    EXPECT_TRUE(sink.fetchSource(order.source, dir + "/src.tgz").ok());
    EXPECT_TRUE(sink.appendLog(0, "setting up\n").ok());
    EXPECT_TRUE(sink.stepStarted(1).ok());
    EXPECT_TRUE(sink.appendLog(1, "hello ").ok());
    EXPECT_TRUE(sink.appendLog(1, "world\n").ok());
    StepResult s1;
    s1.number = 1;
    s1.outcome = "failure";  // continue-on-error
    s1.conclusion = "success";
    s1.exitCode = 3;
    s1.outputs = {{"v", "1"}};
    s1.lastLines = {"hello world"};
    EXPECT_TRUE(sink.stepFinished(s1).ok());
    EXPECT_TRUE(sink.uploadArtifact("dist", dir + "/dist.tgz", false).ok());
    // A second upload of the same name without overwrite is refused with a message that names the
    // option.
    Status again = sink.uploadArtifact("dist", dir + "/dist.tgz", false);
    EXPECT_THAT(again.ok() ? "" : again.error().text, HasSubstr("overwrite: true"));
    // A name with a parent reference is refused even with overwrite set.
    EXPECT_FALSE(sink.uploadArtifact("../x", dir + "/dist.tgz", true).ok());
    EXPECT_EQ(*sink.listArtifacts(), std::vector<std::string>{"dist"});
    EXPECT_TRUE(sink.downloadArtifact("dist", dir + "/dist.back").ok());
    EXPECT_TRUE(sink.saveCache("deps-abc", dir + "/cache.tgz").ok());
    EXPECT_TRUE(sink.saveCache("deps-abc", dir + "/cache.tgz").ok());  // exists: fine
    Expected<std::optional<std::string>> hit =
        sink.restoreCache({"deps-xyz", "deps-"}, dir + "/cache.back");
    EXPECT_TRUE(hit.ok() && *hit && **hit == "deps-abc");
    // A miss is ok with an empty optional, and the destination file must not appear (checked
    // below).
    Expected<std::optional<std::string>> miss = sink.restoreCache({"other"}, dir + "/none");
    EXPECT_TRUE(miss.ok() && !*miss);
    JobResult r;
    r.conclusion = "success";
    r.outputs = {{"out", "x"}};
    return r;
  });
  ASSERT_TRUE(plane_.waitFor([&] { return !plane_.jobs["J1"].finish.is_null(); }));
  std::lock_guard<std::mutex> lock(plane_.mu);
  const testing_support::FakeJob& j = plane_.jobs["J1"];
  EXPECT_EQ(j.finish.at("conclusion"), "success");
  EXPECT_EQ(j.finish.at("outputs").at("out"), "x");
  // Step 0 holds the log written before any step started.
  EXPECT_EQ(j.steps.at(0).log, "setting up\n");
  EXPECT_TRUE(j.steps.at(1).started);
  EXPECT_EQ(j.steps.at(1).log, "hello world\n");
  EXPECT_EQ(j.steps.at(1).finish.at("exit_code"), 3);
  EXPECT_EQ(j.steps.at(1).finish.at("conclusion"), "success");
  EXPECT_EQ(j.steps.at(1).finish.at("outputs").at("v"), "1");
  EXPECT_EQ(plane_.artifacts["dist"], "artifact-bytes");
  std::stringstream back, cached;
  back << std::ifstream(dir + "/dist.back").rdbuf();
  cached << std::ifstream(dir + "/cache.back").rdbuf();
  EXPECT_EQ(back.str(), "artifact-bytes");
  EXPECT_EQ(cached.str(), "cache-bytes");
  EXPECT_FALSE(fs::exists(dir + "/none"));
  fs::remove_all(dir);
}

TEST_F(AgentTest, HeartbeatsCarryTheHostAndTheRunningJobs) {
  Gate& gate = gate_;
  plane_.addJob("J1", orderJSON("k"));
  start(gate.fn());
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  ASSERT_TRUE(plane_.waitFor([&] {
    const json& b = plane_.runners[runnerId_];
    // The beat must list the running job ids; this waits until J1, held by the gate, shows up.
    return b.contains("jobs") && b.at("jobs") == json::array({"J1"});
  }));
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    const json& b = plane_.runners[runnerId_];
    EXPECT_GT(b.at("cpus").get<int>(), 0);
    EXPECT_GT(b.at("memory_bytes").get<int64_t>(), 0);
    // Free disk may be zero on a full /tmp, so only a negative figure fails.
    EXPECT_GE(b.at("disk_free_bytes").get<int64_t>(), 0);
    EXPECT_EQ(b.at("labels"), json::array({"self-hosted", "linux"}));
    EXPECT_EQ(b.at("draining"), false);
  }
  gate.release(1);
}

TEST_F(AgentTest, CancelInAHeartbeatAnswerStopsTheJob) {
  Gate& gate = gate_;
  plane_.addJob("J1", orderJSON("k"));
  start(gate.fn());
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    // The fake adds J1 to its cancel list; the gate sees the context end and the job reports
    // cancelled.
    plane_.cancel.insert("J1");
  }
  ASSERT_TRUE(plane_.waitFor([&] { return !plane_.jobs["J1"].finish.is_null(); }));
  EXPECT_EQ(jobFinish("J1").at("conclusion"), "cancelled");
}

TEST_F(AgentTest, ALostJobIsStoppedAndNotReported) {
  Gate& gate = gate_;
  plane_.addJob("J1", orderJSON("k"));
  start(gate.fn());
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    // Marks J1 lost at the fake; the agent must stop the job without sending its finish.
    plane_.lost.insert("J1");
  }
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 0; }));
  // Three more beats give a wrongly sent finish time to arrive before the check.
  afterBeats(3);
  EXPECT_TRUE(jobFinish("J1").is_null());
}

TEST_F(AgentTest, DrainStopsClaimsWhileTheRunningJobFinishes) {
  Gate& gate = gate_;
  plane_.addJob("J1", orderJSON("k"));
  start(gate.fn());
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  plane_.addJob("J2", orderJSON("k"));
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    plane_.draining = true;
  }
  afterBeats(2);  // the answer that says so has arrived
  // Claims are counted once the drain answer is in; the count must not grow even after the slot
  // frees.
  int claims = 0;
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    claims = plane_.claims;
  }
  gate.release(1);
  ASSERT_TRUE(plane_.waitFor([&] { return !plane_.jobs["J1"].finish.is_null(); }));
  afterBeats(4);
  {
    std::lock_guard<std::mutex> lock(plane_.mu);
    EXPECT_EQ(plane_.claims, claims);
    EXPECT_EQ(plane_.queue.size(), 1u);
    // Ending the drain lets the claim loop take J2, which then needs its own token.
    plane_.draining = false;
  }
  gate.release(1);
  ASSERT_TRUE(plane_.waitFor([&] { return !plane_.jobs["J2"].finish.is_null(); }));
}

TEST_F(AgentTest, DeletionEndsTheRunner) {
  Gate& gate = gate_;
  plane_.addJob("J1", orderJSON("k"));
  start(gate.fn());
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  // run must end on its own, without stop_, and return Revoked with no job still inside the gate.
  plane_.deleteRunners();
  thread_.join();
  EXPECT_EQ(end_, AgentEnd::Revoked);
  EXPECT_EQ(gate.running, 0);
}

TEST_F(AgentTest, StopCancelsReportsAndSaysSo) {
  Gate& gate = gate_;
  plane_.addJob("J1", orderJSON("k"));
  start(gate.fn());
  ASSERT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  // Stopping must cancel the running job and report it before run returns, so the finish is
  // checked right after the join.
  stop_.cancel();
  thread_.join();
  EXPECT_EQ(end_, AgentEnd::Stopped);
  EXPECT_EQ(jobFinish("J1").at("conclusion"), "cancelled");
}

TEST_F(AgentTest, AJobItCannotReadFailsWithTheReason) {
  // Both plan and attempt have the wrong type, so the order cannot be read; the agent must report
  // failure with a reason and never call the execute function.
  plane_.addJob("J1", {{"plan", "not a plan"}, {"attempt", "one"}});
  start([](const JobOrder&, JobSink&, const Context&) -> Expected<JobResult> {
    ADD_FAILURE() << "ran an unreadable job";
    return JobResult{};
  });
  ASSERT_TRUE(plane_.waitFor([&] { return !plane_.jobs["J1"].finish.is_null(); }));
  json f = jobFinish("J1");
  EXPECT_EQ(f.at("conclusion"), "failure");
  EXPECT_FALSE(f.at("error").get<std::string>().empty());
}

}  // namespace
}  // namespace nimb::runner::agent
