#include "shell/interrupt.h"

#include <chrono>

#include <gtest/gtest.h>

namespace nimb {
namespace {

bool sigintBlocked() {
  sigset_t cur;
  pthread_sigmask(SIG_SETMASK, nullptr, &cur);
  return sigismember(&cur, SIGINT) == 1;
}

TEST(InterruptContext, SignalCancelsInsteadOfKillingThenMaskIsRestored) {
  ASSERT_FALSE(sigintBlocked());
  {
    InterruptContext ic;
    EXPECT_TRUE(sigintBlocked());
    EXPECT_FALSE(ic.context().done());
    ::kill(::getpid(), SIGINT);
    // The pause ends early once the watcher has cancelled the context.
    EXPECT_FALSE(ic.context().sleepFor(std::chrono::seconds(20)));
    EXPECT_TRUE(ic.context().done());
    EXPECT_EQ(ic.context().err().kind, ErrorKind::Cancelled);
    // Interrupts that are still pending when it ends are absorbed too.
    ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGINT);
  }
  EXPECT_FALSE(sigintBlocked());
}

TEST(InterruptContext, EndsCleanlyWithoutAnySignal) {
  { InterruptContext ic; }
  EXPECT_FALSE(sigintBlocked());
}

}  // namespace
}  // namespace nimb
