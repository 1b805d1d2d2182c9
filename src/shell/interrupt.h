#pragma once
// A context cancelled by the interrupt signal, for commands that must clean
// up instead of dying on Ctrl-C.

#include <signal.h>

#include <atomic>
#include <thread>

#include "support/context.h"

namespace nimb {

// For as long as it lives, SIGINT cancels context() instead of ending the
// process. SIGINT is blocked in the creating thread (threads started later
// inherit the mask) and a watcher thread takes it with sigwait. Create it
// before any other thread exists. The destructor stops the watcher and puts
// the old signal mask back, which restores the default behaviour.
class InterruptContext {
 public:
  InterruptContext();
  ~InterruptContext();
  InterruptContext(const InterruptContext&) = delete;
  InterruptContext& operator=(const InterruptContext&) = delete;

  const Context& context() const { return ctx_; }

 private:
  Context ctx_;
  sigset_t old_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace nimb
