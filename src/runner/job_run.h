#pragma once
// The state of one job while the executor runs it, shared by the step
// kinds (shell steps, native actions) and the container set-up.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runner/contexts.h"
#include "runner/executor.h"
#include "runner/masker.h"
#include "runner/step_log.h"

namespace nimb::runner {

using Clock = std::chrono::steady_clock;

// Where the steps run when a container engine is used.
struct EngineJob {
  std::string program;  // docker, podman or a stand-in
  std::string network;
  std::string container;               // the job container the steps run in
  std::vector<std::string> containers;  // everything to remove at the end
};

struct JobRun {
  const JobOrder& order;
  JobSink& sink;
  const ExecutorOptions& opts;
  const Context& cancel;
  Paths paths;
  JobState state;
  Masker masker;
  std::vector<std::string> pathPrefix;  // GITHUB_PATH folders, newest first
  std::vector<pid_t> groups;            // process groups of the job's steps
  std::optional<Clock::time_point> deadline;  // the job's time limit
  bool timedOut = false;
  std::optional<EngineJob> engine;
  // actions/cache steps that missed their key save it when the job succeeds.
  struct PendingSave {
    std::string key;
    std::vector<std::string> paths;
  };
  std::vector<PendingSave> pendingSaves;
};

// One step as the plan gives it, with its inputs evaluated.
struct StepCall {
  int number = 0;
  std::string id, name;
  const nlohmann::json* plan = nullptr;
  Env env;                                 // the step's whole env context
  std::map<std::string, std::string> with;  // inputs, evaluated
  expressions::Object ctx;
  std::optional<Clock::time_point> deadline;
};

struct StepOutcome {
  std::string outcome = "success";
  std::optional<int> exitCode;
  std::map<std::string, std::string> outputs;
  std::string error;
  bool transient = false;
  bool stoppedByCancel = false;
  bool timedOut = false;
};

StepOutcome failed(std::string error);

// Step kinds.
StepOutcome runShellStep(JobRun& job, const StepCall& step, StepLog& log);
StepOutcome runNativeAction(JobRun& job, const StepCall& step, StepLog& log,
                            const std::string& action);

// Native actions.
StepOutcome checkoutAction(JobRun& job, const StepCall& step, StepLog& log);
StepOutcome uploadArtifactAction(JobRun& job, const StepCall& step, StepLog& log);
StepOutcome downloadArtifactAction(JobRun& job, const StepCall& step, StepLog& log);
enum class CacheMode { RestoreAndSave, RestoreOnly, SaveOnly };
StepOutcome cacheAction(JobRun& job, const StepCall& step, StepLog& log, CacheMode mode);
// Saves the caches of actions/cache steps that missed, at the job's end.
void savePendingCaches(JobRun& job, StepLog& log);

// Container engine set-up and tear-down; the steps' command line in it.
Status startEngineJob(JobRun& job, StepLog& log);
void stopEngineJob(JobRun& job, StepLog& log);
std::vector<std::string> engineExec(const JobRun& job, const std::string& cwd,
                                    const std::vector<std::string>& env,
                                    const std::vector<std::string>& argv);

// The step's process environment (NAME=value entries).
std::vector<std::string> stepEnvironment(const JobRun& job, const Env& stepEnv,
                                         const std::map<std::string, std::string>& files);

// Multi-line inputs (path, restore-keys): one entry a line, blanks dropped.
std::vector<std::string> inputLines(const std::string& text);
bool inputTrue(const std::map<std::string, std::string>& with, const std::string& key,
               bool dflt);
std::string inputOr(const std::map<std::string, std::string>& with, const std::string& key,
                    const std::string& dflt);
// A path input resolved against the workspace; "~" is the home folder.
std::string workspacePath(const JobRun& job, const std::string& p);

}  // namespace nimb::runner
