#include "support/cleanpath.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

TEST(CleanPath, Table) {
  struct {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "."},
      {".", "."},
      {"a//b/./c/", "a/b/c"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      // A climb that nothing cancels stays, however the text is dressed.
      {"..", ".."},
      {"../", ".."},
      {"./..", ".."},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"../../x/..", "../.."},
      {"..a/b", "..a/b"},  // a name that starts with two points is a name
      // At the root there is nothing to climb to.
      {"/..", "/"},
      {"/../a", "/a"},
      {"//a/../..", "/"},
  };
  for (const auto& r : rows) EXPECT_EQ(cleanPath(r.in), r.want) << r.in;
}

TEST(StaysInside, Table) {
  struct {
    const char* rel;
    bool want;
  } rows[] = {
      {"a/b", true},    {"a/../b", true},  {".", true},      {"..a", true},
      {"..", false},    {"../a", false},   {"a/../..", false}, {"a/../../b", false},
      {"/a", false},    {"./../a", false},
  };
  for (const auto& r : rows) EXPECT_EQ(staysInside(r.rel), r.want) << r.rel;
}

}  // namespace
}  // namespace nimb
