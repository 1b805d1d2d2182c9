/*
 * Tests the reusable-workflow code: reference forms, caller checks, expansion into the caller's
 * plan, failure reporting, the depth and call limits, and condition combining. Resolution is
 * simulated by a Compiler whose resolver looks up texts in a map, and findings are compared as the
 * text show produces. Most tests drive it through Compile, so they also cover the order in which
 * the two passes report findings.
 */
#include "workflows/reusable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "testsupport/diagnostics.h"

namespace nimb::workflows {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::show;

// A compiler whose resolver serves documents from a map.
Compiler serving(std::map<std::string, std::string> docs) {
  // The lambda captures its own copy of the map. A ref not in the map yields a resolver error,
  // which compileReusableCaller reports as a reusable-resolve finding.
  Compiler c;
  c.DefaultImage = "img:1";
  c.Resolve = [docs](const std::string& ref) -> nimb::Expected<std::string> {
    auto it = docs.find(ref);
    if (it == docs.end()) return errorf("no such file {}", ref);
    return it->second;
  };
  return c;
}

// Keeps only error-level findings, in the order they were reported.
std::vector<std::string> errorsOf(const Result& r) {
  std::vector<std::string> out;
  for (const Diagnostic& d : r.Diagnostics) {
    if (d.Level == "error") out.push_back(show(d));
  }
  return out;
}

// "version" is required and "flavour" defaults to "plain". The "broken" output has no value and is
// therefore dropped. "test" needs "build", which exercises the rewriting of needs.
const char* kCalled = R"(on:
  workflow_call:
    inputs:
      version: {required: true}
      flavour: {default: plain}
    outputs:
      tag: {value: "${{ jobs.build.outputs.tag }}"}
      broken: {description: no value}
jobs:
  build:
    runs-on: ubuntu-latest
    if: success()
    outputs: {tag: v1}
    steps: [{run: make}]
  test:
    needs: build
    runs-on: ubuntu-latest
    steps: [{run: make test}]
)";

TEST(ValidateReusableRef, Forms) {
  struct Case {
    const char* ref;
    // An empty expected error means the ref must validate; otherwise the exact message text is
    // compared.
    const char* error;  // "" when valid
  } cases[] = {
      {"./.github/workflows/ci.yml", ""},
      {"./.github/workflows/sub/ci.yaml", ""},
      {"  ./.github/workflows/ci.yml  ", ""},
      {"./.github/workflows/ci.yml@main",
       "local reusable workflow \"./.github/workflows/ci.yml@main\" cannot pin a ref; it always uses the run's ref"},
      {"./ci.yml", "reusable workflow \"./ci.yml\" must live under .github/workflows/"},
      {"./.github/workflows/ci.txt", "reusable workflow \"./.github/workflows/ci.txt\" must reference a .yml/.yaml file"},
      {"./.github/workflows/../ci.yml",
       "reusable workflow \"./.github/workflows/../ci.yml\" escapes the repository root"},
      {"octo/tools/.github/workflows/build.yml@stable", ""},
      {"octo/tools/ci/build.yaml@release/1.2", ""},
      {"octo/tools@stable",
       "reusable workflow \"octo/tools@stable\" must be ./.github/workflows/x.yml or owner/repo/.github/workflows/x.yml@ref"},
      {"octo/tools/build.yml",
       "reusable workflow \"octo/tools/build.yml\" must be ./.github/workflows/x.yml or owner/repo/.github/workflows/x.yml@ref"},
  };
  for (const Case& c : cases) {
    nimb::Status st = ValidateReusableRef(c.ref);
    EXPECT_EQ(st.ok() ? "" : st.error().text, c.error) << c.ref;
  }
}

TEST(Reusable, CallerChecks) {
  Result r = Compile(R"(on: push
jobs:
  call:
    uses: ./.github/workflows/x.yml
    runs-on: ubuntu-latest
    strategy: {matrix: {a: [1]}}
    secrets: {}
  inherit:
    uses: ./.github/workflows/x.yml
    secrets: inherit
)", Compiler{});
  // The "call" job's caller-check findings come before both resolve findings, because every job is
  // checked before any call is resolved. The empty secrets map is still reported, while `secrets:
  // inherit` is accepted.
  EXPECT_THAT(errorsOf(r),
              ElementsAre("error reusable-caller jobs.call.runs-on: a reusable-workflow caller may not define \"runs-on\"",
                          "error reusable-caller jobs.call.strategy: strategy on reusable-workflow callers is not implemented by NIMB yet",
                          "error reusable-caller jobs.call.secrets: explicit secrets maps on reusable-workflow callers are not implemented by NIMB yet; use 'secrets: inherit'",
                          "error reusable-resolve jobs.call.uses: reusable workflow resolution is not configured for this compile",
                          "error reusable-resolve jobs.inherit.uses: reusable workflow resolution is not configured for this compile"));
  ASSERT_TRUE(r.Plan);
  // No resolver is configured, so nothing is expanded and the plan holds no jobs.
  EXPECT_TRUE(r.Plan->Jobs.empty());
}

TEST(Reusable, ExpandsBehindBoundary) {
  Compiler c = serving({{"./.github/workflows/lib.yml", kCalled}});
  Result r = Compile(R"(on: push
jobs:
  setup:
    runs-on: ubuntu-latest
    steps: [{run: true}]
  call:
    needs: setup
    if: ${{ github.ref == 'main' }}
    uses: ./.github/workflows/lib.yml
    with: {Version: 3, extra: x}
  after:
    needs: call
    runs-on: ubuntu-latest
    steps: [{run: true}]
)", c);
  EXPECT_TRUE(r.Valid) << ::testing::PrintToString(show(r.Diagnostics));
  ASSERT_TRUE(r.Plan);
  std::vector<std::string> keys;
  // Each job is shown as key, '<', then its needs joined by commas. ElementsAre also fixes the
  // order, which the Jobs[1] and Jobs[3] lookups below rely on.
  for (const JobPlan& j : r.Plan->Jobs) keys.push_back(j.Key + "<" + fmt::format("{}", fmt::join(j.Needs, ",")));
  EXPECT_THAT(keys, ElementsAre("after<call", "call/build<setup", "call/test<call_build",
                                "call<call_build,call_test", "setup<"));
  const JobPlan& build = r.Plan->Jobs[1];
  EXPECT_EQ(build.JobID, "call_build");
  EXPECT_EQ(build.Name, "call/build");
  // The caller's condition loses its ${{ }} and is combined with the job's own success().
  EXPECT_EQ(build.If, "(github.ref == 'main') && (success())");
  ASSERT_TRUE(build.Inputs);
  // "version" is filled from "Version" by case-insensitive matching, and "flavour" comes from its
  // default. "Version" and "extra" are also copied as undeclared keys. The number 3 becomes "3".
  EXPECT_EQ(*build.Inputs, (StringMap{{"Version", "3"}, {"extra", "x"}, {"flavour", "plain"}, {"version", "3"}}));
  const JobPlan& boundary = r.Plan->Jobs[3];
  EXPECT_EQ(boundary.Name, "call");
  // The boundary keeps the caller's condition exactly as written.
  EXPECT_EQ(boundary.If, "${{ github.ref == 'main' }}");
  EXPECT_EQ(boundary.RunsOn, std::vector<std::string>{"self-hosted"});
  EXPECT_EQ(boundary.Image, "img:1");
  EXPECT_EQ(boundary.TimeoutSeconds, 600);
  // The output is rewritten to point at call_build, and "broken" is absent.
  EXPECT_EQ(boundary.Outputs, (StringMap{{"tag", "${{ needs.call_build.outputs.tag }}"}}));
  ASSERT_EQ(boundary.Steps.size(), 1u);
  EXPECT_EQ(boundary.Steps[0].ID, "__boundary");
  ASSERT_TRUE(r.Deps);
  EXPECT_EQ(r.Deps->count("./.github/workflows/lib.yml"), 1u);
}

TEST(Reusable, CallFailures) {
  // pushOnly lacks workflow_call. For "invalid", only the message prefix is matched, so any first
  // error from compiling it satisfies the case.
  const char* pushOnly = "on: push\njobs:\n  a:\n    runs-on: x\n    steps: [{run: true}]\n";
  const char* invalid = "on: workflow_call\njobs:\n  a:\n    steps: [{run: true}]\n";
  struct Case {
    const char* name;
    std::string with;
    std::string called;
    std::string error;
  } cases[] = {
      {"missing input", "", kCalled,
       "error reusable-inputs jobs.call.with: required input \"version\" was not supplied"},
      {"push only", "", pushOnly,
       "error reusable-trigger jobs.call.uses: called workflow must declare 'on: workflow_call'"},
      {"not yaml", "", "on: [", "error reusable-compile jobs.call.uses: called workflow did not parse"},
      {"invalid", "", invalid, "error reusable-compile jobs.call.uses: called workflow is invalid: "},
  };
  for (const Case& k : cases) {
    Compiler c = serving({{"./.github/workflows/lib.yml", k.called}});
    // Every case leaves `with` empty, so kCalled fails on its required "version".
    Result r = Compile("on: push\njobs:\n  call:\n    uses: ./.github/workflows/lib.yml\n" + k.with, c);
    std::vector<std::string> errs = errorsOf(r);
    ASSERT_EQ(errs.size(), 1u) << k.name << ": " << ::testing::PrintToString(errs);
    EXPECT_THAT(errs[0], HasSubstr(k.error)) << k.name;
    // Whatever the failure, nothing from the call is added to the plan.
    EXPECT_TRUE(r.Plan->Jobs.empty()) << k.name;
  }
}

TEST(Reusable, DepthAndCallLimits) {
  // A chain: level0 -> l1 -> l2 -> l3 -> l4 -> l5; the fifth call is too deep.
  std::map<std::string, std::string> docs;
  for (int i = 1; i <= 5; i++) {
    docs[fmt::format("./.github/workflows/l{}.yml", i)] =
        fmt::format("on: workflow_call\njobs:\n  next:\n    uses: ./.github/workflows/l{}.yml\n", i + 1);
  }
  // The depths run 1 to 4 for l1 to l4. l4's call to l5 would need depth 5, so l4 fails, and l3,
  // l2, l1 and the top-level call each wrap that error once, giving four prefixes.
  Result chain = Compile("on: push\njobs:\n  call:\n    uses: ./.github/workflows/l1.yml\n", serving(docs));
  std::vector<std::string> errs = errorsOf(chain);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0],
            "error reusable-compile jobs.call.uses: called workflow is invalid: "
            "called workflow is invalid: called workflow is invalid: called workflow is invalid: "
            "reusable workflow chains deeper than 4 are not supported");

  // 21 calls in one workflow: the 21st in job order hits the cap.
  std::string doc = "on: push\njobs:\n";
  // Jobs c00 to c20 make 21 calls, so the 21st is c20.
  for (int i = 0; i < 21; i++) doc += fmt::format("  c{:02}:\n    uses: ./.github/workflows/leaf.yml\n", i);
  const char* leaf = "on: workflow_call\njobs:\n  a:\n    runs-on: x\n    steps: [{run: true}]\n";
  Result many = Compile(doc, serving({{"./.github/workflows/leaf.yml", leaf}}));
  EXPECT_THAT(errorsOf(many),
              ElementsAre("error reusable-call-cap jobs.c20.uses: more than 20 reusable workflow calls in one run"));
  // 20 accepted calls, each giving one leaf job plus its boundary, make 40 jobs.
  EXPECT_EQ(many.Plan->Jobs.size(), 40u);
}

TEST(Reusable, CombineIf) {
  // The job's "${{ success() }}" is unwrapped even though the caller's condition is empty.
  EXPECT_EQ(combineIf("", "${{ success() }}"), "success()");
  EXPECT_EQ(combineIf("  ${{ a }} ", ""), "a");
  EXPECT_EQ(combineIf("a", "b"), "(a) && (b)");
  EXPECT_EQ(combineIf("", ""), "");
}

}  // namespace
}  // namespace nimb::workflows
