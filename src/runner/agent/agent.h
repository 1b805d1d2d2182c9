#pragma once
// The runner's life after joining: a heartbeat thread with the host's
// figures, a claim loop that keeps up to N jobs running, one thread per job,
// and the answers of the control plane (drain, cancel, lost, deletion).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runner/agent/control_plane.h"
#include "runner/agent/host_figures.h"
#include "runner/executor.h"

namespace nimb::runner::agent {

// Runs one job to its end: runJob in the program, a stand-in in tests.
using ExecuteFn =
    std::function<Expected<JobResult>(const JobOrder&, JobSink&, const Context& cancel)>;

struct AgentConfig {
  std::string runnerId;
  std::vector<std::string> labels;
  int concurrency = 1;
  int claimWaitMs = 20000;
  std::chrono::milliseconds heartbeat{1000};  // until the control plane says
  // After a stop, how long cancelled jobs may take to report.
  std::chrono::milliseconds shutdownGrace{10000};
};

enum class AgentEnd {
  Stopped,  // the stop context ended it
  Revoked,  // the control plane no longer knows the credential
};

class Agent {
 public:
  Agent(const ControlPlane& cp, AgentConfig cfg, ExecuteFn execute, HostProbe& probe,
        std::ostream& out);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Works until stop is done or the runner is deleted; cancels and reports
  // running jobs on the way out.
  AgentEnd run(const Context& stop);

 private:
  struct Job {
    std::string id;
    Context cancel;
    bool lost = false;  // the control plane gave it to nobody or another runner
    bool done = false;
    std::thread thread;
  };

  void heartbeatLoop();
  void beat();
  void applyBeat(const nlohmann::json& answer);
  void watchStop(const Context& stop);
  void claimLoop();
  void claimOnce();
  void startJob(const nlohmann::json& claim);
  void runJobThread(Job& job, Expected<JobOrder> order);
  void reapFinished();
  void revoke();
  void shutdown();
  bool mayClaim() const;  // mu_ held
  void say(const std::string& line);

  const ControlPlane& cp_;
  AgentConfig cfg_;
  ExecuteFn execute_;
  HostProbe& probe_;
  std::ostream& out_;
  Context io_;  // bounds every request; ended when the runner is revoked

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
  std::unique_ptr<Context> claimCtx_;  // the claim in flight
  bool draining_ = false;
  bool stopping_ = false;
  bool revoked_ = false;
  bool heartbeatDone_ = false;
  bool beatNow_ = false;
  bool finished_ = false;  // run() is over: the stop watcher may go
  std::optional<bool> autoUpdate_;
  std::chrono::milliseconds heartbeatEvery_;
  bool beatFailing_ = false;  // the heartbeat thread's own
  std::thread heartbeat_;
  std::mutex outMu_;
};

}  // namespace nimb::runner::agent
