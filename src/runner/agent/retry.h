#pragma once
// Which failures of a runner request are worth another try, and how long to
// wait between tries.

#include <chrono>

#include "support/context.h"
#include "support/error.h"

namespace nimb::runner::agent {

struct RetryPolicy {
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds max{5000};
  // Past this the request fails: a control plane away that long has failed
  // the job as lost anyway.
  std::chrono::milliseconds giveUp{120000};
};

// Transport failures and the answers 429 and 5xx: the control plane may be
// back in a moment. Any other answer is final.
bool isTransient(const Error& e);

// Calls attempt until it succeeds, fails for good, the policy gives up or
// the context ends (then the context's error).
template <typename T, typename F>
Expected<T> retrying(const Context& ctx, const RetryPolicy& p, F attempt) {
  auto wait = p.first;
  auto start = Context::Clock::now();
  for (;;) {
    Expected<T> r = attempt();
    if (r.ok() || !isTransient(r.error())) return r;
    if (Context::Clock::now() - start + wait > p.giveUp) return r;
    if (!ctx.sleepFor(wait)) return ctx.err();
    wait = std::min(wait * 2, p.max);
  }
}

}  // namespace nimb::runner::agent
