/*
 * Checks that attachPositions gives each finding the line and column of the YAML node its path
 * names, or of the nearest node the path reaches. It also checks that a YAML error keeps the
 * position written in its own message, and that Compile attaches positions to its findings. Lines
 * and columns are 1-based.
 */
#include <gtest/gtest.h>

#include "workflows/positions.h"

namespace nimb::workflows {
namespace {

// The trailing comments number each line, so expected positions can be read off directly. Columns
// count from 1, so "  push:" puts its key at column 3.
const char* kDoc =
    "name: x\n"                     // 1
    "on:\n"                         // 2
    "  push:\n"                     // 3
    "    branchez: [main]\n"        // 4
    "env:\n"                        // 5
    "  a.b: 1\n"                    // 6
    "jobs:\n"                       // 7
    "  build:\n"                    // 8
    "    runs-on: ubuntu-latest\n"  // 9
    "    steps:\n"                  // 10
    "      - run: make\n"           // 11
    "      - uses: ''\n";           // 12

TEST(Positions, PathsPointAtTheirNodeOrNearestParent) {
  struct Case {
    const char* path;
    int line, column;
  };
  const Case cases[] = {
      {"on.push.branchez", 4, 5},          // a mapping entry: its key
      {"jobs.build.steps[1].uses", 12, 9},
      {"jobs.build.steps[1]", 12, 9},      // a sequence item: the item
      {"jobs.build.steps[0].run", 11, 9},
      {"jobs.build.steps[2].run", 10, 5},  // index past the end: the list's key
      {"jobs.build.steps[x]", 10, 5},
      {"jobs.build.container.image", 8, 3},  // a missing key: the nearest parent
      {"env.a.b", 6, 3},                   // a key with a dot in it
      {"jobs.nope", 7, 1},
      {"", 1, 1},                          // the whole file: the root
  };
  for (const Case& c : cases) {
    // Only Level, Code, Path and Message are set here. Line is left at zero, which is what makes
    // attachPositions fill it in.
    std::vector<Diagnostic> ds = {{"error", "x", c.path, "m"}};
    attachPositions(kDoc, ds);
    EXPECT_EQ(ds[0].Line, c.line) << c.path;
    EXPECT_EQ(ds[0].Column, c.column) << c.path;
  }
}

TEST(Positions, YamlErrorsKeepTheReadersPosition) {
  std::vector<Diagnostic> ds = {
      {"error", "yaml", "", "workflow is not valid YAML: line 2, column 11: did not find expected ',' or ']'"},
      {"error", "other", "jobs.a", "m"}};
  attachPositions("name: x\non: [push\n", ds);
  EXPECT_EQ(ds[0].Line, 2);
  EXPECT_EQ(ds[0].Column, 11);
  EXPECT_EQ(ds[1].Line, 0) << "no tree, no position";
}

TEST(Positions, CompileAttachesThem) {
  Result r = Compile(
      "on: push\n"
      "jobs:\n"
      "  a:\n"
      "    runs-on: ubuntu-latest\n"
      "    steps:\n"
      "      - name: nothing\n",
      Compiler{});
  ASSERT_FALSE(r.Diagnostics.empty());
  for (const Diagnostic& d : r.Diagnostics) {
    if (d.Path != "jobs.a.steps[0]") continue;
    EXPECT_EQ(d.Line, 6) << d.Message;
    EXPECT_EQ(d.Column, 9);
    return;
  }
  // Reached only when no finding carries the step's path.
  FAIL() << "no finding on the empty step";
}

}  // namespace
}  // namespace nimb::workflows
