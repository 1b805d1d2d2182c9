#pragma once
// A context cancelled by the signals that ask a process to stop, for
// commands that must clean up instead of dying.

#include <signal.h>

#include <atomic>
#include <thread>

#include "support/context.h"

namespace nimb {

// For as long as it lives, SIGINT, SIGTERM and SIGHUP cancel context()
// instead of ending the process. The signals are blocked in the creating
// thread (threads started later inherit the mask) and a watcher thread takes
// them with sigwait. Create it before any other thread exists. The destructor
// stops the watcher and puts the old signal mask back, which restores the
// default behaviour.
class InterruptContext {
 public:
  InterruptContext();
  // The same, with a deadline d from now.
  explicit InterruptContext(Context::Clock::duration d);
  ~InterruptContext();
  InterruptContext(const InterruptContext&) = delete;
  InterruptContext& operator=(const InterruptContext&) = delete;

  const Context& context() const { return ctx_; }

 private:
  void start();

  Context ctx_;
  sigset_t old_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

// Writes to a closed pipe and past a file-size limit fail with EPIPE and
// EFBIG instead of killing the process, so every way out runs the clean-up
// and prints its one line. Called once at start.
void ignoreWriteSignals();

}  // namespace nimb
