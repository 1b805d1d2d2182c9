#pragma once
// The job executor: everything that happens inside one job on a runner host.
// It runs one JobOrder's steps and reports through a JobSink; the runner
// program implements the sink over HTTP, tests implement it in memory.
// Isolation picks where the steps run: on the host, or in a container
// engine (docker, podman); another scheduler would be one more Isolation.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/job_order.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb::runner {

struct StepResult {
  int number = 0;
  std::string outcome;     // success, failure, cancelled, skipped (before continue-on-error)
  std::string conclusion;  // the same after continue-on-error
  std::optional<int> exitCode;  // set when a process ran; 128+N for signal N
  std::map<std::string, std::string> outputs;
  std::string error;                   // one line when the step failed, else empty
  std::vector<std::string> lastLines;  // the last lines of its log (masked), for a diagnosis
  bool transient = false;  // the failure looks worth a re-run (signal, network reset, time-out)
};

struct JobResult {
  std::string conclusion;  // success, failure, cancelled
  std::map<std::string, std::string> outputs;  // the job's evaluated outputs
  std::vector<StepResult> steps;
  std::string error;  // one line when the job failed outside a step, else empty
};

// How the executor talks back. Any failing call other than the log ones
// fails the step that made it; a failing log call is not retried here.
class JobSink {
 public:
  virtual ~JobSink() = default;
  virtual Status stepStarted(int number) = 0;
  // Log bytes of step number (0: the job's own set-up lines), already masked.
  virtual Status appendLog(int number, std::string_view masked) = 0;
  virtual Status stepFinished(const StepResult& result) = 0;
  // Writes the run's source bundle (tar.gz) to destFile.
  virtual Status fetchSource(const JobSource& source, const std::string& destFile) = 0;
  // Stores the archive (tar.gz, at the path tarGz) as artifact name of this run.
  virtual Status uploadArtifact(const std::string& name, const std::string& tarGz,
                                bool overwrite) = 0;
  // The artifact names of this run.
  virtual Expected<std::vector<std::string>> listArtifacts() = 0;
  virtual Status downloadArtifact(const std::string& name, const std::string& destFile) = 0;
  // Tries keys in order (the first exactly, then each as a prefix of a
  // stored key, newest first); writes the archive to destFile and gives the
  // key that matched, or nullopt on a miss.
  virtual Expected<std::optional<std::string>> restoreCache(const std::vector<std::string>& keys,
                                                          const std::string& destFile) = 0;
  virtual Status saveCache(const std::string& key, const std::string& tarGz) = 0;
};

enum class Isolation { Host, Docker, Podman };
enum class RemoteActions { Fail, Skip };

const char* isolationName(Isolation i);
// "host", "docker" or "podman"; anything else is an error naming the value.
Expected<Isolation> parseIsolation(std::string_view text);
Expected<RemoteActions> parseRemoteActions(std::string_view text);  // "fail" | "skip"

struct ExecutorOptions {
  std::string workRoot;  // each job gets a private folder below it
  Isolation isolation = Isolation::Host;
  std::string engine;  // the engine program; empty: "docker" or "podman" per isolation
  RemoteActions remote = RemoteActions::Fail;
  std::vector<std::string> labels;
  std::string runnerName;
  // Grace between SIGTERM and SIGKILL when a step is stopped.
  int killGraceMs = 500;
  // Per-step log cap; past it one line says so and the rest is dropped.
  size_t logCapBytes = size_t{64} << 20;
  bool keepWorkspace = false;  // leave the job folder behind (debugging)
};

// Runs the job to its end. Fails only when the job cannot be set up at all
// (work folder); every failure of a step is a result. Cancelling `cancel`
// stops the running step (SIGTERM to its process group, SIGKILL after the
// grace) and ends the job as cancelled.
Expected<JobResult> runJob(const JobOrder& order, JobSink& sink, const ExecutorOptions& opts,
                         const Context& cancel);

}  // namespace nimb::runner
