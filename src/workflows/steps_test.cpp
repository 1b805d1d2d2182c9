/*
 * Tests validateStep through check(), which validates one step at a fixed path with its own id
 * set. check() returns the findings rendered by show, in the "level code path: message" form the
 * expectations spell out. The findings table covers run/uses presence, action reference kinds, and
 * the inputs of the native artifact and cache actions. Further tests cover id uniqueness across a
 * shared set and the sign of the timeout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "workflows/compile.h"
#include "testsupport/diagnostics.h"

namespace nimb::workflows {
namespace {

using testing_support::show;
using ::testing::ElementsAreArray;

// Leaves id unset, so id checks stay quiet.
Step step(std::string run, std::string uses = "", AnyMap with = {}) {
  Step s;
  s.Run = std::move(run);
  s.Uses = std::move(uses);
  s.With = std::move(with);
  return s;
}

std::vector<std::string> check(const Step& s) {
  diagnostics d;
  std::set<std::string> seen;
  // A fresh set for each call means no duplicate-id finding can leak between cases.
  validateStep(d, "jobs.j.steps[0]", s, seen);
  return show(d.list);
}

// The artifact cases show that path must be a non-blank string: blank or list values fail.
TEST(ValidateStep, Findings) {
  const std::string p = "jobs.j.steps[0]";
  // "Actions/Cache@v4" shows the name is lowercased; a null path or key 5 fails, while an empty
  // list or "" as the cache path passes.
  struct Case {
    Step step;
    std::vector<std::string> want;
  } cases[] = {
      {step("echo hi"), {}},
      {step(" \n\t"), {"error step-empty " + p + ": step must define either 'run' or 'uses'"}},
      {step("make", "actions/checkout@v4"),
       {"error step-both " + p + ": step cannot define both 'run' and 'uses'"}},
      {step("", "actions/checkout@v4"), {}},
      {step("", "Actions/Checkout"), {}},
      {step("", "docker://alpine:3.19"), {}},
      {step("", "./.github/actions/build"), {}},
      {step("", "./../shared"),
       {"error action-local " + p + ".uses: local action \"./../shared\" escapes the workspace"}},
      {step("", "./tools@v1"),
       {"error action-local " + p + ".uses: local action \"./tools@v1\" cannot specify a ref"}},
      {step("", "octo/tool@v1"),
       {"warning action-remote " + p +
        ".uses: action \"octo/tool@v1\" resolves at run time; NIMB does not validate it at "
        "compile time"}},
      {step("", "octo/tool"),
       {"error action-ref " + p +
        ".uses: action \"octo/tool\" must pin a ref: owner/repo[/path]@ref"}},
      {step("", "octo@v1"),
       {"error action-ref " + p + ".uses: action \"octo@v1\" is not owner/repo[/path]@ref"}},
      {step("", "actions/upload-artifact@v4"),
       {"error artifact-path " + p + ".with.path: actions/upload-artifact requires with.path"}},
      {step("", "actions/upload-artifact@v4", {{"path", " "}}),
       {"error artifact-path " + p + ".with.path: actions/upload-artifact requires with.path"}},
      {step("", "actions/upload-artifact@v4", {{"path", AnyList{"a"}}}),
       {"error artifact-path " + p + ".with.path: actions/upload-artifact requires with.path"}},
      {step("", "actions/upload-artifact@v4", {{"path", "dist/"}}), {}},
      {step("", "Actions/Cache@v4"),
       {"error cache-key " + p + ".with.key: actions/cache requires with.key",
        "error cache-path " + p + ".with.path: actions/cache requires with.path"}},
      {step("", "actions/cache/restore@v4", {{"key", "k"}, {"path", nullptr}}),
       {"error cache-path " + p + ".with.path: actions/cache/restore requires with.path"}},
      {step("", "actions/cache/save@v4", {{"key", "k"}, {"path", AnyList{}}}), {}},
      {step("", "actions/cache@v4", {{"key", 5}, {"path", ""}}),
       {"error cache-key " + p + ".with.key: actions/cache requires with.key"}},
  };
  for (const Case& c : cases) {
    // Run and uses are streamed to identify a failing case.
    EXPECT_THAT(check(c.step), ElementsAreArray(c.want)) << c.step.Run << c.step.Uses;
  }
}

// One set is shared over four calls: the second "build" is a duplicate, and "1st" fails the format
// both times and is a duplicate the second time, with the format error listed first.
TEST(ValidateStep, IDsAreUniquePerJob) {
  diagnostics d;
  std::set<std::string> seen;
  Step a = step("x");
  a.ID = "build";
  Step bad = step("x");
  bad.ID = "1st";
  validateStep(d, "jobs.j.steps[0]", a, seen);
  validateStep(d, "jobs.j.steps[1]", a, seen);
  validateStep(d, "jobs.j.steps[2]", bad, seen);
  validateStep(d, "jobs.j.steps[3]", bad, seen);
  const std::string idMsg =
      "step id must start with a letter or underscore and contain only letters, digits, '-' "
      "and '_'";
  EXPECT_EQ(show(d.list),
            (std::vector<std::string>{
                  "error step-id-dup jobs.j.steps[1].id: duplicate step id \"build\"",
                  "error step-id jobs.j.steps[2].id: " + idMsg,
                  "error step-id jobs.j.steps[3].id: " + idMsg,
                  "error step-id-dup jobs.j.steps[3].id: duplicate step id \"1st\"",
            }));

  // A separate set stands for another job, so reusing "build" finds nothing.
  std::set<std::string> otherJob;
  diagnostics d2;
  validateStep(d2, "jobs.k.steps[0]", a, otherJob);
  EXPECT_TRUE(d2.list.empty());
}

TEST(ValidateStep, NegativeTimeout) {
  Step s = step("x");
  // Zero must pass; only -1 is rejected.
  s.TimeoutMinutes = 0;
  EXPECT_TRUE(check(s).empty());
  s.TimeoutMinutes = -1;
  EXPECT_THAT(check(s),
              ElementsAreArray({"error step-timeout jobs.j.steps[0].timeout-minutes: "
                                "timeout-minutes must not be negative"}));
}

}  // namespace
}  // namespace nimb::workflows
