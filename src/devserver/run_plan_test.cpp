// Runs share a plan only when it is the same plan, and the pool forgets
// plans that no run holds.
#include <gtest/gtest.h>

#include <vector>

#include "devserver/run_plan.h"

namespace nimb::devserver {
namespace {

using ojson = nlohmann::ordered_json;

ojson plan(int n) { return ojson{{"jobs", {{{"key", "build"}, {"timeout_seconds", n}}}}}; }

TEST(PlanPoolTest, SharesEqualPlansOnly) {
  PlanPool pool;
  RunPlan a = pool.intern(plan(1));
  RunPlan b = pool.intern(plan(1));
  RunPlan c = pool.intern(plan(2));
  // Equal as JSON values, not as text.
  RunPlan d = pool.intern(ojson{{"jobs", {{{"key", "build"}, {"timeout_seconds", 1.0}}}}});
  EXPECT_TRUE(a.sameCopy(b));
  EXPECT_FALSE(a.sameCopy(c));
  EXPECT_FALSE(a.sameCopy(d));
  EXPECT_EQ(c.get(), plan(2));
  EXPECT_TRUE(RunPlan().get().is_null());
}

TEST(PlanPoolTest, ForgetsPlansNoRunHolds) {
  PlanPool pool;
  std::vector<RunPlan> held;
  for (int i = 0; i < 10; i++) held.push_back(pool.intern(plan(i)));
  for (int i = 10; i < 1000; i++) pool.intern(plan(i));  // dropped at once
  EXPECT_LT(pool.entries(), 100u);
  for (int i = 0; i < 10; i++) EXPECT_TRUE(held[i].sameCopy(pool.intern(plan(i)))) << i;
}

}  // namespace
}  // namespace nimb::devserver
