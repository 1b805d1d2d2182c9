#include "shell/interrupt.h"

#include <pthread.h>

namespace nimb {

InterruptContext::InterruptContext() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  watcher_ = std::thread([this, set] {
    int sig;
    // Every interrupt cancels; the destructor's own signal ends the loop.
    while (sigwait(&set, &sig) == 0 && !stopping_) ctx_.cancel();
  });
}

InterruptContext::~InterruptContext() {
  stopping_ = true;
  pthread_kill(watcher_.native_handle(), SIGINT);
  watcher_.join();
  // An interrupt that came in while the watcher was stopping is still
  // pending: take it here, or unblocking would end the process with it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  const timespec now{0, 0};
  while (sigtimedwait(&set, nullptr, &now) == SIGINT) ctx_.cancel();
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace nimb
