/*
 * Checks both progress texts against fixed counts and durations, including zero elapsed time,
 * where the rate falls back to 0.
 */
#include "commands/exec_progress.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

using namespace std::chrono_literals;

TEST(ExecProgress, Texts) {
  // 3*1024*1024/2 is 1572864 bytes, shown as 1.5M.
  EXPECT_EQ(bundlingText(1234, 3 * 1024 * 1024 / 2), "bundling: 1234 files, 1.5M");
  struct Case {
    int64_t sent, total;
    std::chrono::steady_clock::duration elapsed;
    std::string want;
  } cases[] = {
      {512 * 1024, 2048 * 1024, 2s, "uploading: 512.0K of 2.0M (256.0K/s)"},
      {100, 1000, 500ms, "uploading: 100B of 1000B (200B/s)"},
      {0, 10, 0s, "uploading: 0B of 10B (0B/s)"},  // nothing measured yet
  };
  for (const Case& c : cases) EXPECT_EQ(uploadingText(c.sent, c.total, c.elapsed), c.want);
}

}  // namespace
}  // namespace nimb
