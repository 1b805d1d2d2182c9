#pragma once
// Runs of the local control plane. A run's jobs are handed to runners by the
// scheduler (scheduler.h); runners report step starts, log bytes and results
// back through the runner routes, and the run's state follows from them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/fleet_state.h"
#include "devserver/run_plan.h"
#include "devserver/store/log_file.h"
#include "workflows/model.h"

namespace nimb::devserver {

struct Store;

// The step numbered 0 that every job has first: the runner's own lines
// while it prepares the job.
inline constexpr const char* kSetupStepName = "Set up job";

// A step's stored log stops growing here; one line says so.
inline constexpr size_t kMaxStepLogBytes = size_t{64} << 20;

struct SimStep {
  std::string id;
  int number = 0;
  std::string name;
  std::string status = "queued";
  std::string conclusion;
  std::optional<int> exitCode;
  std::optional<FleetTime> startedAt;
  std::optional<FleetTime> completedAt;
  nlohmann::ordered_json diagnosis;  // null unless the step failed
  store::LogFile log;                // what the runner sent, masked
  bool logCapped = false;
  std::vector<std::string> lastLines;  // of a failed step, for its diagnosis
  bool fixApplied = false;             // a remediation was approved
};

struct SimJob {
  std::string id;
  std::string key;
  std::string name;
  std::string environment;
  std::vector<std::string> needs;  // keys of jobs that must finish first
  std::string status = "queued";   // queued, waiting, running, completed
  std::string conclusion;
  std::string runnerId;
  std::string runnerName;
  int attempt = 1;
  std::string error;
  std::optional<FleetTime> startedAt;
  std::optional<FleetTime> completedAt;
  std::vector<SimStep> steps;

  // From the job's plan.
  std::string jobId;  // the workflow's job id; matrix siblings share it
  std::vector<std::string> runsOn;
  std::string ifCond;
  bool failFast = true;
  bool continueOnError = false;
  bool matrix = false;
  int shard = 0, shards = 0;  // of a split job, 1-based

  // Needs ended, `if` held and the gate is open: a runner may claim it.
  bool ready = false;
  // While a runner holds the job: when its lease runs out unless renewed.
  std::optional<FleetTime> leaseUntil;
  // The job ended here (cancel, fail-fast) but its runner still has to stop.
  bool stopPending = false;
  std::map<std::string, std::string> outputs;
};

struct SimRun {
  std::string id;
  int number = 0;
  std::string event, ref, sha, actor, trustLevel;
  std::string projectId, projectSlug;
  std::string workflowId, workflowName, workflowPath;
  std::string bundleRef;
  std::string status = "queued";  // queued, running, completed, cancelled
  std::string conclusion;
  bool awaitingApproval = false;
  FleetTime createdAt;
  std::optional<FleetTime> startedAt;
  std::optional<FleetTime> completedAt;
  RunPlan plan;
  nlohmann::json inputs;
  std::map<std::string, nlohmann::json> containers;  // by job id
  std::vector<SimJob> jobs;
};

struct RunState {
  std::vector<SimRun> runs;
  std::map<std::string, int> lastNumber;  // by project id
  PlanPool plans;
};

// The jobs and steps of a compiled plan, all queued; a split job becomes
// one job per shard.
std::vector<SimJob> jobsFromPlan(const workflows::Plan& p);

// A failed step's diagnosis from what really happened; fixable (a re-run is
// proposed) when the failure looks transient, to the runner or to us.
nlohmann::ordered_json diagnose(const SimStep& st, const std::string& error,
                                bool transient = false);

nlohmann::ordered_json runJSON(const SimRun& r);
nlohmann::ordered_json runDetailJSON(const SimRun& r);

SimRun* findRun(RunState& rs, std::string_view id);

void mountRuns(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
