/*
 * Tests the expression scan at each level: findExpressionEnd on raw text, splitting by
 * expressionBodies, checkString findings through check() at path "p", and the paths
 * validateExpressionsIn reports for a whole workflow.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "workflows/compile.h"
#include "testsupport/diagnostics.h"

namespace nimb::workflows {
namespace {

using testing_support::show;
using ::testing::ElementsAreArray;

std::vector<std::string> check(std::string_view text) {
  diagnostics d;
  checkString(d, "p", text);
  return show(d.list);
}

TEST(ExpressionScan, EndIgnoresBracesInQuotesButNotBackslashes) {
  // Gives the index of the first brace: in " 'a}}b' }}" the quoted pair at 3 is skipped and the
  // result is 8.
  EXPECT_EQ(findExpressionEnd(" a }}"), 3);
  EXPECT_EQ(findExpressionEnd(" 'a}}b' }}"), 8);
  EXPECT_EQ(findExpressionEnd(" \"a}}'\" }}"), 8);
  // The backslash doesn't escape, so the third quote opens a new string that never closes.
  EXPECT_EQ(findExpressionEnd(" 'it\\'s' }}"), -1);
  EXPECT_EQ(findExpressionEnd("}"), -1);
  EXPECT_EQ(findExpressionEnd(""), -1);

  // The third span never closes, so unterminated is set while the two earlier bodies are kept.
  ExpressionBodies b = expressionBodies("a ${{ x }} b ${{y}}${{ z");
  EXPECT_THAT(b.bodies, ElementsAreArray({" x ", "y"}));
  EXPECT_TRUE(b.unterminated);
}

TEST(CheckString, Findings) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"plain text with }} and {{", {}},
      {"success() && github.ref == 'x'", {}},  // bare expressions are not checked
      {"echo ${{ matrix.os }}", {}},
      {"echo ${{ matrix.os }", {"error expression p: unterminated ${{ expression"}},
      {"${{ matrix.os }} ${{ 'x'", {"error expression p: unterminated ${{ expression"}},
      {"Build ${{ a b }}", {"error expression p: unexpected token b in expression"}},
      {"${{ 'a}}b' }}", {}},
      {"${{ 'it\\'s' }}", {"error expression p: unterminated ${{ expression"}},
  };
  // The unterminated cases report once, even when an earlier span is valid.
  for (const Case& c : cases) {
    EXPECT_THAT(check(c.text), ElementsAreArray(c.want)) << c.text;
  }
  // Every malformed body is reported, each with the same path.
  std::vector<std::string> two = check("${{ a b }} and ${{ == }}");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "error expression p: unexpected token b in expression");
  EXPECT_TRUE(two[1].starts_with("error expression p: ")) << two[1];
  // An empty body still goes to the validator, which reports it.
  EXPECT_THAT(check("${{ }}"), ElementsAreArray({"error expression p: empty expression"}));
}

TEST(ValidateExpressionsIn, FieldsAndPaths) {
  Workflow wf;
  // N is a number, so checkMap skips it; OK is valid.
  wf.Env = {{"FOO", "${{ 1 == }}"}, {"N", 3}, {"OK", "${{ env.X }}"}};
  wf.RunName = "${{ x";
  wf.Concurrency.Group = "${{ y";
  Job job;
  job.If = "${{ z";
  job.Env = {{"A", "${{ a"}};
  // Fields marked "not checked" are outside what validateExpressionsIn visits, so each must add
  // nothing.
  job.Name = "${{ not checked";
  job.RunsOn = {"${{ not checked"};
  job.Outputs = {{"o", "${{ not checked"}};
  Step s;
  s.If = "${{ 1";
  s.Run = "${{ 2";
  s.Name = "${{ 3";
  s.Env = {{"B", "${{ 4"}, {"L", AnyList{"${{ not checked"}}};
  s.With = {{"w", "${{ not checked"}};
  s.WorkingDirectory = "${{ not checked";
  // The empty first step adds nothing, so the findings name steps[1].
  job.Steps = {Step{}, s};
  wf.Jobs["build"] = job;
  // A null job is skipped.
  wf.Jobs["empty"] = std::nullopt;

  diagnostics d;
  validateExpressionsIn(d, wf);
  std::vector<std::string> paths;
  for (const Diagnostic& f : d.list) {
    EXPECT_EQ(f.Code, "expression");
    EXPECT_EQ(f.Level, "error");
    paths.push_back(f.Path);
  }
  // Paths appear in visiting order: job fields and steps first, then workflow env, run-name and
  // concurrency group.
  EXPECT_THAT(paths, ElementsAreArray({
                         "jobs.build.if",
                         "jobs.build.env.A",
                         "jobs.build.steps[1].if",
                         "jobs.build.steps[1].run",
                         "jobs.build.steps[1].name",
                         "jobs.build.steps[1].env.B",
                         "env.FOO",
                         "run-name",
                         "concurrency.group",
                     }));
}

}  // namespace
}  // namespace nimb::workflows
