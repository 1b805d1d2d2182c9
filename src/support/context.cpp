/*
 * cancel sets the flag under the mutex and wakes every sleepFor waiter; done also compares the
 * deadline with the current clock.
 */
#include "support/context.h"

namespace nimb {

void Context::cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool Context::done() const {
  return cancelled_ || (deadline_ && Clock::now() >= *deadline_);
}

Error Context::err() const {
  Error e;
  e.kind = cancelled_ ? ErrorKind::Cancelled : ErrorKind::Deadline;
  e.text = cancelled_ ? "context canceled" : "context deadline exceeded";
  return e;
}

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, until, [&] { return cancelled_.load(); });
  // A pause that was cut short at the deadline also returns false, because done() then holds.
  return !done();
}

}  // namespace nimb
