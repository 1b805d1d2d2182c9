#pragma once
// Runs of the local control plane. Runs are simulated, never executed: jobs
// and steps move from queued to running to a final state as time passes
// (faster with the server's speed option), and each step's log grows in
// chunks. State is brought up to date lazily whenever a route reads it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/fleet_state.h"
#include "workflows/model.h"

namespace nimb::devserver {

struct Store;

struct SimStep {
  std::string id;
  int number = 0;
  std::string name;
  std::string run;   // the script, for run steps
  std::string uses;  // the action, for action steps
  std::map<std::string, std::string> with;
  int plannedExit = 0;  // the script's last line "exit N"
  bool fixApplied = false;  // an approved remediation makes it pass
  std::string status = "queued";
  std::string conclusion;
  std::optional<int> exitCode;
  std::optional<FleetTime> startedAt;
  std::optional<FleetTime> completedAt;
  nlohmann::ordered_json diagnosis;  // null unless the step failed
  // Set when the step was cancelled: its log stops after this many lines.
  std::optional<size_t> cutAtLine;
  // Why it was cut, when not by a user's cancel; ends the log.
  std::string cutReason;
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
  FleetTime clockStart;  // when jobs may begin: creation, approval, rerun
  std::optional<FleetTime> startedAt;
  std::optional<FleetTime> completedAt;
  nlohmann::ordered_json plan;
  nlohmann::json inputs;
  std::vector<SimJob> jobs;
};

struct RunState {
  std::vector<SimRun> runs;
  std::map<std::string, int> lastNumber;  // by project id
};

// Simulated durations at speed 1.
inline constexpr double kQueueSeconds = 1.0;
inline constexpr double kStepSeconds = 2.0;

// The jobs and steps of a compiled plan, all queued.
std::vector<SimJob> jobsFromPlan(const workflows::Plan& p);
// Brings the run's state up to now (store lock held).
void advanceRun(Store& s, SimRun& r, FleetTime now);
// The step's whole log once it has ended; the part written so far before.
std::string visibleLog(const SimStep& st, FleetTime now, double speed);
// The full log text of a step as its outcome stands.
std::string stepLogText(const SimStep& st);
// The "exit N" of a script's last line; 0 when there is none.
int plannedExitCode(const std::string& script);
nlohmann::ordered_json diagnosisFor(const SimStep& st);
// Cancels what has not ended yet.
void cancelRun(SimRun& r, FleetTime now, double speed);
// Queues the run again from now; only jobs accepted by requeue restart.
void restartRun(SimRun& r, FleetTime now,
                const std::function<bool(const SimJob&)>& requeue);

nlohmann::ordered_json runJSON(const SimRun& r);
nlohmann::ordered_json runDetailJSON(const SimRun& r, FleetTime now,
                                     double speed);

void mountRuns(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
