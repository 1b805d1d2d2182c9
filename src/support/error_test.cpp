/*
 * Checks that NIMB_TRY and NIMB_TRY_ASSIGN return the error of the first failing step and
 * otherwise go on with the value, and that wrap keeps an error's kind.
 */
#include "support/error.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

Expected<int> half(int n) {
  if (n % 2 != 0) return errorf("{} is odd", n);
  return n / 2;
}

Status check(int n) { return n < 0 ? errorf("{} is negative", n) : Status(); }

// Quarter through two halvings; each step's error ends it.
Expected<int> quarter(int n) {
  NIMB_TRY(check(n));
  Expected<int> h = half(n);
  NIMB_TRY(h);
  NIMB_TRY_ASSIGN(int q, half(*h));
  return q;
}

TEST(ErrorMacros, ReturnTheFirstErrorOrGoOnWithTheValue) {
  struct Case {
    int n;
    std::string want;
  };
  // 6 passes the first halving as 3 and fails the second, so the error names 3, not 6.
  const Case cases[] = {
      {8, "2"}, {0, "0"}, {-4, "-4 is negative"}, {3, "3 is odd"}, {6, "3 is odd"},
  };
  for (const Case& c : cases) {
    Expected<int> r = quarter(c.n);
    EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error().text, c.want) << c.n;
  }
}

TEST(ErrorMacros, UsageErrorsKeepTheirKindThroughWrap) {
  // wrap adds a prefix to the text but leaves the kind as Usage.
  Error e = wrap("lint", usageErrorf("unknown flag --{}", "x"));
  EXPECT_EQ(e.text, "lint: unknown flag --x");
  EXPECT_EQ(e.kind, ErrorKind::Usage);
  EXPECT_EQ(errorf("plain").kind, ErrorKind::Generic);
}

}  // namespace
}  // namespace nimb
