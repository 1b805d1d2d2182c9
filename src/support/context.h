#pragma once
// A command's context: an optional deadline and a cancellation flag. A
// request or pause bound to it ends with the context's error when it is done.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/error.h"

namespace nimb {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The empty background context: never done.
  Context() = default;
  // A context whose deadline is d from now.
  explicit Context(Clock::duration d) : deadline_(Clock::now() + d) {}

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Safe to call from any thread (the interrupt watcher calls it).
  void cancel();
  bool done() const;
  // "context deadline exceeded" (Deadline) or "context canceled" (Cancelled);
  // only meaningful when done().
  Error err() const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Sleeps for d or until the context is done, whichever comes first.
  // Returns false when the context ended the pause.
  bool sleepFor(Clock::duration d) const;

 private:
  std::optional<Clock::time_point> deadline_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

}  // namespace nimb
