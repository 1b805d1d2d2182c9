// Cancel and time limits: the step's whole process group goes, background
// children included.
#include <signal.h>

#include <cerrno>

#include <chrono>
#include <thread>

#include "testsupport/runner_executor.h"

namespace nimb::runner::testing_support {
namespace {

using std::chrono::steady_clock;

// The group id the step prints, then whether anything is left in it.
pid_t printedGroup(const std::string& log) {
  // Returns 0 when no group id was printed, which the callers' ASSERT_GT rejects; stol reads the
  // digits after "pgid=" and stops at the newline.
  size_t at = log.find("pgid=");
  if (at == std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(log.substr(at + 5)));
}

// Signal 0 sent to the negated id probes the whole group without delivering anything, and ESRCH
// means no process is left in it.
bool groupEmpty(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// The second background child ignores TERM, so the group only empties if stopping goes past that
// polite signal.
const char* kSleeper =
    "sleep 600 &\n"
    "( trap '' TERM; sleep 600 ) &\n"  // a child that ignores the polite signal
    "echo \"pgid=$$\"\n"  // the step's shell leads its own group
    "sleep 600";

TEST_F(ExecutorTest, CancelEndsTheStepAndItsChildrenQuickly) {
  JobOrder s = jobOf({runStep(kSleeper), runStep("echo later"),
                    runStep("echo cleanup ${{ cancelled() }}", {{"if", "always()"}})});
  Context ctx;
  steady_clock::time_point cancelledAt;
  // Cancels as soon as the group id reaches the sink, so the measured time covers only the stop
  // itself, and it must stay under two seconds despite the child that ignores TERM.
  sink.onLog = [&](int, std::string_view text) {
    if (text.find("pgid=") != std::string_view::npos) {
      cancelledAt = steady_clock::now();
      ctx.cancel();
    }
  };
  Expected<JobResult> r = runJob(s, sink, opts, ctx);
  auto took = steady_clock::now() - cancelledAt;
  ASSERT_TRUE(r.ok());
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(r->conclusion, "cancelled");
  EXPECT_EQ(sink.step(1)->outcome, "cancelled");
  EXPECT_EQ(sink.step(2)->outcome, "skipped");
  pid_t pg = printedGroup(sink.logs[1]);
  ASSERT_GT(pg, 0) << sink.logs[1];
  EXPECT_TRUE(groupEmpty(pg));
}

TEST_F(ExecutorTest, StepTimeLimitFailsTheStep) {
  JobOrder s = jobOf({runStep(kSleeper, {{"timeout_seconds", 1}}),
                    runStep("echo after-failure", {{"if", "failure()"}})});
  JobResult r = run(s);
  EXPECT_EQ(r.conclusion, "failure");
  EXPECT_EQ(sink.step(1)->outcome, "failure");
  EXPECT_EQ(sink.step(1)->error, "the step ran past its time limit and was stopped");
  EXPECT_NE(sink.logs[2].find("after-failure"), std::string::npos);
  pid_t pg = printedGroup(sink.logs[1]);
  ASSERT_GT(pg, 0);
  EXPECT_TRUE(groupEmpty(pg));
}

TEST_F(ExecutorTest, JobTimeLimitFailsTheJob) {
  JobOrder s = jobOf({runStep("echo pgid=$$; sleep 600"), runStep("echo never")},
                   {{"timeout_seconds", 1}});
  JobResult r = run(s);
  EXPECT_EQ(r.conclusion, "failure");
  // One second shown in minutes: 1/60 gives 0.0166667.
  EXPECT_EQ(r.error, "the job ran past its time limit of 0.0166667 minutes");
  EXPECT_EQ(sink.step(2)->outcome, "skipped");
}

TEST_F(ExecutorTest, BackgroundChildrenLiveUntilTheJobEnds) {
  // A server started in one step serves the next; nothing is left after.
  JobOrder s = jobOf({runStep("sleep 600 > /dev/null 2>&1 &\necho pgid=$$"),
                    runStep("echo second")});
  pid_t pg = 0;
  // Checked while step 2 is writing: step 1's background sleep must still be alive then, and its
  // group must be empty once the job ends.
  sink.onLog = [&](int n, std::string_view text) {
    if (n == 2 && text.find("second") != std::string_view::npos) {
      pg = printedGroup(sink.logs[1]);
      EXPECT_FALSE(groupEmpty(pg)) << "background child ended with its step";
    }
  };
  JobResult r = run(s);
  EXPECT_EQ(r.conclusion, "success");
  ASSERT_GT(pg, 0);
  EXPECT_TRUE(groupEmpty(pg));
}

}  // namespace
}  // namespace nimb::runner::testing_support
