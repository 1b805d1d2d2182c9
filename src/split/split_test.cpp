/*
 * Pins known shard numbers and the prefix-trimming rule, so any change to the hash, the remainder
 * or the trimming fails a test.
 */
#include <gtest/gtest.h>

#include "split/split.h"

namespace nimb {
namespace {

// The shard number (1-based) of each path is fixed by the hash alone.
TEST(SplitAssign, KnownAssignments) {
  struct {
    const char* path;
    uint32_t shards;
    uint32_t want;
  } rows[] = {
      {"a", 2, 1}, {"b", 2, 2}, {"a", 3, 2}, {"c", 3, 3}, {"a_test.go", 3, 1},
      {"pkg/x_test.go", 2, 2}, {"src/pkg/x_test.go", 2, 1},
  };
  for (const auto& r : rows) EXPECT_EQ(fnv1a32(r.path) % r.shards + 1, r.want) << r.path;
  // The empty string hashes to the offset basis, because the loop never runs.
  EXPECT_EQ(fnv1a32(""), 2166136261u);
}

TEST(SplitAssign, RelativePathsAndSortedBuckets) {
  EXPECT_EQ(relativeTo("src/pkg/x_test.go", "src"), "pkg/x_test.go");
  // A root ending in '/' leaves the path as it was, because the character after "src/" is 'p', not
  // '/'.
  EXPECT_EQ(relativeTo("src/pkg/x_test.go", "src/"), "src/pkg/x_test.go");
  EXPECT_EQ(relativeTo("srcx/y", "src"), "srcx/y");
  EXPECT_EQ(relativeTo("a", "."), "a");
  auto buckets = assignShards({"r/c", "r/a", "r/b"}, "r", 2);
  EXPECT_EQ(buckets, (std::vector<std::vector<std::string>>{{"a", "c"}, {"b"}}));
}

}  // namespace
}  // namespace nimb
