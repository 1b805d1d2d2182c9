#include "shell/interrupt.h"

#include <pthread.h>

namespace nimb {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

InterruptContext::InterruptContext() { start(); }

InterruptContext::InterruptContext(Context::Clock::duration d) : ctx_(d) {
  start();
}

void InterruptContext::start() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  watcher_ = std::thread([this, set] {
    int sig;
    // Every signal cancels; the destructor's own signal ends the loop.
    while (sigwait(&set, &sig) == 0 && !stopping_) ctx_.cancel();
  });
}

InterruptContext::~InterruptContext() {
  stopping_ = true;
  pthread_kill(watcher_.native_handle(), SIGINT);
  watcher_.join();
  // A signal that came in while the watcher was stopping is still pending:
  // take it here, or unblocking would end the process with it.
  sigset_t set = stopSignals();
  const timespec now{0, 0};
  while (sigtimedwait(&set, nullptr, &now) > 0) ctx_.cancel();
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void ignoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace nimb
