/*
 * Tests UniqueFd by opening /dev/null and checking, after each operation, whether the raw
 * descriptor is still open. Covers scope exit, move construction and assignment, reset, release
 * and close, including a second close on an already emptied holder.
 */
#include "support/unique_fd.h"

#include <fcntl.h>

#include <utility>

#include <gtest/gtest.h>

namespace nimb {
namespace {

// fcntl with F_GETFD returns -1 on a descriptor that is not open, so this checks openness without
// changing the descriptor.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhateverPathItTakes) {
  int a = openNull();
  { UniqueFd fd(a); }
  EXPECT_FALSE(isOpen(a)) << "scope end";

  int b = openNull();
  UniqueFd moved(b);
  UniqueFd to(std::move(moved));
  EXPECT_FALSE(moved);
  EXPECT_EQ(to.get(), b);
  int c = openNull();
  // Move assignment must close b before taking c; otherwise b would leak.
  to = UniqueFd(c);  // the old one goes
  EXPECT_FALSE(isOpen(b)) << "move assignment";
  EXPECT_TRUE(isOpen(c));
  to.reset();
  EXPECT_FALSE(isOpen(c)) << "reset";

  int d = openNull();
  UniqueFd given(d);
  EXPECT_EQ(given.release(), d);
  EXPECT_FALSE(given);
  EXPECT_TRUE(isOpen(d)) << "release keeps it open";
  ::close(d);
}

TEST(UniqueFd, CloseReportsTheResultAndLeavesNothingToClose) {
  UniqueFd fd(openNull());
  int raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd);
  EXPECT_FALSE(isOpen(raw));
  // Once release has left the holder at -1, close skips the system call and reports 0.
  EXPECT_EQ(fd.close(), 0);  // nothing held: nothing to report
}

}  // namespace
}  // namespace nimb
