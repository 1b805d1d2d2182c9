#include "shell/interrupt.h"

#include <chrono>

#include <gtest/gtest.h>

namespace nimb {
namespace {

bool blocked(int sig) {
  sigset_t cur;
  pthread_sigmask(SIG_SETMASK, nullptr, &cur);
  return sigismember(&cur, sig) == 1;
}
bool sigintBlocked() { return blocked(SIGINT); }

TEST(InterruptContext, SignalCancelsInsteadOfKillingThenMaskIsRestored) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ASSERT_FALSE(blocked(sig));
    {
      InterruptContext ic;
      EXPECT_TRUE(blocked(sig));
      EXPECT_FALSE(ic.context().done());
      ::kill(::getpid(), sig);
      // The pause ends early once the watcher has cancelled the context.
      EXPECT_FALSE(ic.context().sleepFor(std::chrono::seconds(20)));
      EXPECT_TRUE(ic.context().done());
      EXPECT_EQ(ic.context().err().kind, ErrorKind::Cancelled);
      // Signals that are still pending when it ends are absorbed too.
      ::kill(::getpid(), sig);
      ::kill(::getpid(), SIGINT);
    }
    EXPECT_FALSE(blocked(sig));
  }
}

TEST(InterruptContext, KeepsItsDeadline) {
  InterruptContext ic(std::chrono::hours(1));
  ASSERT_TRUE(ic.context().deadline().has_value());
  EXPECT_FALSE(ic.context().done());
}

TEST(InterruptContext, EndsCleanlyWithoutAnySignal) {
  { InterruptContext ic; }
  EXPECT_FALSE(sigintBlocked());
}

}  // namespace
}  // namespace nimb
