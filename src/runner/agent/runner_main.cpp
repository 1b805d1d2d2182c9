// nimb-runner: joins a control plane and runs the jobs it hands out.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "runner/agent/agent.h"
#include "runner/agent/credential.h"
#include "runner/agent/join.h"
#include "runner/agent/options.h"
#include "version/version.h"

namespace agent = nimb::runner::agent;
using nimb::Context;

namespace {

// Written by the handler and read by the watcher thread; sig_atomic_t is the type a handler may
// set.
volatile sig_atomic_t gStopSignal = 0;  // set by the handler only

void onStopSignal(int) { gStopSignal = 1; }

// A handler, not a blocked mask: the steps' processes inherit the mask but
// not the handler, so they still die of SIGTERM.
void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignored so that a write to a closed connection returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // A parent may have started us with them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// Cancels stop when a signal arrived; ends with the process.
void watchSignals(Context& stop) {
  // The handler only sets the flag; this thread polls it every 50 ms and turns it into
  // stop.cancel().
  std::thread([&stop] {
    while (gStopSignal == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.cancel();
  }).detach();
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Runtime failures end with status 1, while main ends a malformed command line with 2.
int fail(const std::string& text) {
  std::cerr << "nimb-runner: " << text << "\n";
  return 1;
}

// Creates the work folder and obtains the credential with the host's figures, then creates the
// jobs folder. It then builds the agent from the credential's id, name and secret and runs it
// until stop is cancelled.
int runAgent(const agent::AgentOptions& o, Context& stop) {
  agent::HostProbe probe(o.workDir);
  nimb::Status dir = agent::ensurePrivateDir(o.workDir);
  if (!dir.ok()) return fail(dir.error().text);
  agent::HostFigures host = probe.sample();
  nimb::Expected<agent::Credential> cred = agent::obtainCredential(stop, o, host, std::cout);
  if (!cred.ok()) return fail(cred.error().text);

  std::string jobsDir = o.workDir + "/jobs";
  nimb::Status jd = agent::ensurePrivateDir(jobsDir);
  if (!jd.ok()) return fail(jd.error().text);

  agent::AgentConfig cfg;
  cfg.runnerId = cred->runnerId;
  cfg.labels = agent::effectiveLabels(o.labels, host);
  cfg.concurrency = o.concurrency;

  nimb::runner::ExecutorOptions eo;
  eo.workRoot = jobsDir;
  eo.isolation = o.isolation;
  eo.remote = o.remoteActions;
  // The agent and each job's executor get the same labels.
  eo.labels = cfg.labels;
  eo.runnerName = cred->name;

  agent::ControlPlane cp(o.controlUrl, cred->secret);
  // Each job order the agent hands out runs through runJob with the shared executor options and
  // the job's cancel context.
  agent::Agent a(cp, cfg,
                 [&eo](const nimb::runner::JobOrder& order, nimb::runner::JobSink& sink,
                       const Context& cancel) {
                   return nimb::runner::runJob(order, sink, eo, cancel);
                 },
                 probe, std::cout);
  std::string labels;
  for (const std::string& l : cfg.labels) labels += (labels.empty() ? "" : ",") + l;
  std::cout << "nimb-runner: runner " << cred->name << " (" << cred->runnerId
            << ") waiting for jobs; labels " << labels << "; " << o.concurrency
            << (o.concurrency == 1 ? " slot" : " slots") << std::endl;
  // On revocation the credential is removed, a failure to remove it is ignored, and the process
  // ends with status 1.
  if (a.run(stop) == agent::AgentEnd::Revoked) {
    (void)agent::removeCredential(o.workDir);
    return fail("runner " + cred->runnerId +
                " was deleted on the control plane; its credential is revoked");
  }
  std::cout << "nimb-runner: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program's name, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  nimb::Expected<agent::Command> cmd = agent::parseCommand(args, env);
  if (!cmd.ok()) {
    std::cerr << "nimb-runner: " << cmd.error().text << "\n" << agent::kUsage;
    return 2;
  }
  switch (cmd->action) {
    case agent::CommandAction::Help:
      std::cout << agent::kUsage;
      return 0;
    case agent::CommandAction::Version:
      std::cout << "nimb-runner " << nimb::version::Version << "\n";
      return 0;
    case agent::CommandAction::Join:
      break;
  }
  // Signals are caught only for join; help and version have already returned.
  catchStopSignals();
  // Static so that it outlives main's return, since the detached watcher thread holds a reference
  // to it.
  static Context stop;
  watchSignals(stop);
  return runAgent(cmd->options, stop);
}
