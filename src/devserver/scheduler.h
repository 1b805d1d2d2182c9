#pragma once
// Which job runs where and when. A job becomes ready once the jobs it needs
// have ended, its `if` holds and its deployment gate is open; a runner whose
// labels cover the job's `runs-on` claims it under a lease that the runner's
// heartbeats renew. A lease that runs out ends the job as failed ("runner
// lost"), so a job is never held by two runners at once. The caller holds
// the Store's lock for every call; time comes in as an argument.

#include <optional>
#include <string>
#include <vector>

#include "devserver/runs.h"
#include "support/error.h"

namespace nimb::devserver {

struct Store;

// Brings one run up to date: readiness, skips, gates, lost runners, and the
// run's status and conclusion.
void advanceRun(Store& s, SimRun& r, FleetTime now);
void advanceAll(Store& s, FleetTime now);

struct Claim {
  SimRun* run = nullptr;
  SimJob* job = nullptr;
};

// The oldest ready job this runner can take, now marked running on it.
std::optional<Claim> claimJob(Store& s, const Runner& runner, FleetTime now);

// Renews the leases of the listed jobs that the runner holds; answers the
// ids among them that must stop (cancelled, or cut by fail-fast). A job it
// had to stop and no longer lists is let go.
std::vector<std::string> renewLeases(Store& s, const std::string& runnerId,
                                     const std::vector<std::string>& running,
                                     FleetTime now);

// Jobs the runner holds or still has to stop.
int activeJobs(const Store& s, const std::string& runnerId);

// What a runner reports about one step and one job.
struct StepReport {
  int number = 0;
  std::string conclusion;  // success, failure, cancelled, skipped
  std::optional<int> exitCode;
  std::string error;
  std::vector<std::string> lastLines;
  bool transient = false;  // the runner deems a re-run worth a try
};
struct JobReport {
  std::string conclusion;
  std::string error;
  std::map<std::string, std::string> outputs;
};

Status stepStarted(SimJob& j, int number, FleetTime now);
// Appends at a byte offset: bytes before the stored size were received
// already and are dropped, so a retried append never duplicates text; a gap
// sets badOffset. Past the cap one line says so and the rest is dropped. An
// ended step's log no longer grows: an append that adds bytes is refused.
struct LogAppend {
  size_t size = 0;  // stored now
  bool capped = false;
  bool refused = false;
  bool badOffset = false;  // past what is stored: the runner must resend
};
Expected<LogAppend> appendStepLog(SimJob& j, int number, size_t offset,
                                std::string_view bytes);
Status stepFinished(SimJob& j, const StepReport& rep, FleetTime now);
Status jobFinished(Store& s, SimRun& r, SimJob& j, const JobReport& rep,
                   FleetTime now);

// Ends what has not ended; running jobs are told to stop.
void cancelRun(Store& s, SimRun& r, FleetTime now);
// Ends a run that cannot go on (the control plane restarted under it): every
// job that has not ended gets the reason in its error and its log, and the
// run ends cancelled.
void interruptRun(SimRun& r, const std::string& reason, FleetTime now);
// Queues the jobs that requeue accepts again (next attempt).
void restartRun(SimRun& r, const std::function<bool(const SimJob&)>& requeue);

// Where a job of a run stands in the needs of others: "success",
// "failure", "cancelled" or "skipped", continue-on-error counting as success.
std::string needsResult(const SimJob& j);

}  // namespace nimb::devserver
