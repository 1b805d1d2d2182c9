/*
 * Checks compileJob and its helpers through table-driven cases. Each case starts from simpleJob
 * and compiles through mustCompile, which keeps expectations running even when compilation fails.
 * The cases cover the plan key and display name, the narrow ways compilation can fail, timeout
 * conversion, step compilation and naming, env merging, image choice, runner label resolution, and
 * settings inherited from the workflow.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "workflows/compile.h"

namespace nimb::workflows {
namespace {

using Lines = std::vector<std::string>;

// Base job with one runner label that every case modifies.
Job simpleJob() {
  Job j;
  j.RunsOn = {"x"};
  return j;
}

// Records a failure with the error text, then returns an empty plan so that the expectations after
// it still run against default fields instead of reading an error value.
JobPlan mustCompile(const Job& job, std::optional<Combination> combo = std::nullopt,
                    const Workflow& wf = {}, const Compiler& c = {}) {
  auto jp = compileJob(wf, "build", job, combo, c);
  EXPECT_TRUE(jp.ok()) << jp.error().text;
  return jp.ok() ? *jp : JobPlan{};
}

TEST(CompileJob, KeyAndName) {
  // The axes are listed out of order on purpose: the key sorts them, so node comes before os.
  Combination combo{{"os", "ubuntu"}, {"node", 18}};
  struct Case {
    std::string name;
    std::optional<Combination> combo;
    std::string wantKey, wantName;
  } cases[] = {
      {"", std::nullopt, "build", "build"},
      {"", combo, "build (node: 18, os: ubuntu)", "build (node: 18, os: ubuntu)"},
      {"Build ${{ matrix.os }}", combo, "build (node: 18, os: ubuntu)", "Build ubuntu"},
      {"${{ matrix.none }}", combo, "build (node: 18, os: ubuntu)", "build (node: 18, os: ubuntu)"},
      {"${{ matrix.none }}", std::nullopt, "build", "build"},
      {"Plain", Combination{}, "build", "Plain"},
  };
  for (const Case& c : cases) {
    Job j = simpleJob();
    j.Name = c.name;
    JobPlan jp = mustCompile(j, c.combo);
    EXPECT_EQ(jp.Key, c.wantKey) << c.name;
    EXPECT_EQ(jp.Name, c.wantName) << c.name;
    EXPECT_EQ(jp.JobID, "build");
    // An empty Combination{} still counts as a matrix here even though its key is the bare id, as
    // the last case shows.
    ASSERT_EQ(jp.Matrix.has_value(), c.combo.has_value());
    if (c.combo) {
      EXPECT_EQ(anyToJSON(*jp.Matrix), anyToJSON(*c.combo));
    }
  }
}

// Only name and environment interpolation can make compileJob fail. Environment errors are
// prefixed with the part that failed.
TEST(CompileJob, FailsOnlyThroughInterpolation) {
  Job j = simpleJob();
  j.Name = "${{ a b }}";
  auto r = compileJob({}, "build", j, std::nullopt, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "unexpected token \"b\" in expression");

  j = simpleJob();
  j.Environment = "${{ == }}";
  r = compileJob({}, "build", j, std::nullopt, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text.starts_with("environment name: ")) << r.error().text;

  j.Environment = AnyMap{{"name", "prod"}, {"url", "${{ == }}"}};
  r = compileJob({}, "build", j, std::nullopt, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text.starts_with("environment url: ")) << r.error().text;

  // Malformed shapes were reported by the driver; nothing is taken from them.
  j.Environment = AnyMap{{"name", 5}, {"url", AnyList{}}};
  // A number is neither an image string nor a mapping, so the image falls to the default
  // Compiler's empty result and compilation still succeeds.
  j.Container = 7;
  JobPlan jp = mustCompile(j);
  EXPECT_EQ(jp.Environment, "");
  EXPECT_EQ(jp.EnvironmentURL, "");
}

// The same minutes go to the job and to its single step. Fractions truncate: 1.999 minutes is
// 119.94 seconds, giving 119, and 0.01 minutes is 0.6 seconds, giving 0 as a real value, so the
// job gets 0 rather than 3600. Positive infinity saturates at the int64 maximum.
TEST(CompileJob, Timeouts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double minutes;
    int64_t job, step;
  } cases[] = {
      {0, 3600, 0},    {-5, 3600, 0},     {0.5, 30, 30},   {1.999, 119, 119},
      {0.01, 0, 0},    {nan, 3600, 0},    {-inf, 3600, 0},
      {inf, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    Job j = simpleJob();
    j.TimeoutMinutes = c.minutes;
    Step s;
    s.Run = "x";
    s.TimeoutMinutes = c.minutes;
    j.Steps = {s};
    JobPlan jp = mustCompile(j);
    EXPECT_EQ(jp.TimeoutSeconds, c.job) << c.minutes;
    EXPECT_EQ(jp.Steps[0].TimeoutSeconds, c.step) << c.minutes;
  }
}

TEST(CompileJob, Steps) {
  Workflow wf;
  wf.Defaults.Run = {"sh", "/w"};
  Job j = simpleJob();
  // The empty working directory here does not override the workflow's "/w", while "bash" does
  // replace "sh".
  j.Defaults = Defaults{RunDefaults{"bash", ""}};
  j.Env = {{"J", 1}};
  Step named;
  named.Name = "Compile";
  named.Run = "make";
  named.ID = "mk";
  named.Shell = "pwsh";
  named.Env = {{"S", true}};
  Step uses;
  uses.Uses = "actions/checkout@v4";
  uses.With = {{"depth", 0}};
  uses.WorkingDirectory = "sub";
  Step third;
  third.Run = "\n  echo hi  \nmore";
  j.Steps = {named, uses, third};
  JobPlan jp = mustCompile(j, std::nullopt, wf);
  ASSERT_EQ(jp.Steps.size(), 3u);
  const StepPlan& a = jp.Steps[0];
  EXPECT_EQ(a.Number, 1);
  EXPECT_EQ(a.ID, "mk");
  EXPECT_EQ(a.Name, "Compile");
  EXPECT_EQ(a.Shell, "pwsh");
  // This step sets no directory, so it inherits "/w" from the workflow through the job defaults.
  EXPECT_EQ(a.WorkingDirectory, "/w");
  EXPECT_EQ(a.Env, (StringMap{{"S", "true"}}));  // the job's own variables stay out
  const StepPlan& b = jp.Steps[1];
  // Without an id, the step is named from its 1-based position.
  EXPECT_EQ(b.ID, "__step_2");
  EXPECT_EQ(b.Name, "Run actions/checkout@v4");
  EXPECT_EQ(b.Shell, "bash");
  EXPECT_EQ(b.WorkingDirectory, "sub");
  EXPECT_EQ(b.With.at("depth").asInteger(), 0);
  // Neither step env nor job env reaches this step, so Env stays absent rather than empty.
  EXPECT_FALSE(b.Env.has_value());
  EXPECT_EQ(jp.Steps[2].ID, "__step_3");
  // The name comes from the first non-blank line of run, trimmed: "\n  echo hi  \nmore" gives
  // "echo hi".
  EXPECT_EQ(jp.Steps[2].Name, "echo hi");
}

// A name with any non-blank content is kept verbatim, spaces included. A blank name falls through
// to run, and an all-blank run gives just "Run".
TEST(DisplayNameOf, Rules) {
  auto name = [](std::string n, std::string uses, std::string run) {
    Step s;
    s.Name = std::move(n);
    s.Uses = std::move(uses);
    s.Run = std::move(run);
    return displayNameOf(s);
  };
  EXPECT_EQ(name(" Build ", "", "x"), " Build ");
  EXPECT_EQ(name("  ", "", "make"), "make");
  EXPECT_EQ(name("", "", " \n \n"), "Run");
  EXPECT_EQ(name("", "", std::string(80, 'a')), std::string(80, 'a'));
  // Up to 80 bytes are kept whole. Longer text is cut to 77 bytes plus "...", giving 80 bytes.
  EXPECT_EQ(name("", "", std::string(81, 'a')), std::string(77, 'a') + "...");
  // A cut never splits a character: 76 ASCII bytes and then "é" (2 bytes).
  std::string mixed = std::string(76, 'a') + "\xc3\xa9" + std::string(10, 'b');
  // Byte 77 would land inside é, so the cut backs off to 76 bytes.
  EXPECT_EQ(name("", "", mixed), std::string(76, 'a') + "...");
}

TEST(CompileJob, Environment) {
  Workflow wf;
  // The double 1.0 is rendered as "1".
  wf.Env = {{"A", 1}, {"W", 1.0}};
  Job j = simpleJob();
  j.Env = {{"A", 2}, {"T", true}};
  EXPECT_EQ(mustCompile(j, std::nullopt, wf).Env,
            (StringMap{{"A", "2"}, {"T", "true"}, {"W", "1"}}));

  // Container A=0 loses to job A=2, B=3 is added, and the image key plays no part in the env.
  j.Container = AnyMap{{"image", "node:20"}, {"env", AnyMap{{"A", 0}, {"B", 3}}}};
  EXPECT_EQ(mustCompile(j, std::nullopt, wf).Env,
            (StringMap{{"A", "2"}, {"B", "3"}, {"T", "true"}, {"W", "1"}}));

  Job bare = simpleJob();
  // With no env at any level, Env is absent.
  EXPECT_FALSE(mustCompile(bare).Env.has_value());
  bare.Container = AnyMap{{"env", AnyMap{{"C", "x"}}}};
  // A container env alone still produces a map.
  EXPECT_EQ(mustCompile(bare).Env, (StringMap{{"C", "x"}}));
}

TEST(CompileJob, Image) {
  Compiler c;
  c.DefaultImage = "debian";
  // A label mapped to an empty image is skipped, so {"empty", "other"} falls back to "debian".
  c.LabelImages = {{"ubuntu-latest", "ubuntu"}, {"empty", ""}};
  struct Case {
    Lines labels;
    Any container;
    std::string want;
  } cases[] = {
      {{"self-hosted", "ubuntu-latest"}, nullptr, "ubuntu"},
      {{"empty", "other"}, nullptr, "debian"},
      {{"ubuntu-latest"}, "node:20", "node:20"},
      {{"ubuntu-latest"}, AnyMap{{"image", "alpine"}}, "alpine"},
      {{"ubuntu-latest"}, AnyMap{{"image", ""}}, "ubuntu"},
      {{"ubuntu-latest"}, AnyMap{{"image", "${{ matrix.i }}"}}, "${{ matrix.i }}"},
  };
  for (const Case& k : cases) {
    Job j = simpleJob();
    j.RunsOn.assign(k.labels.begin(), k.labels.end());
    j.Container = k.container;
    EXPECT_EQ(mustCompile(j, std::nullopt, {}, c).Image, k.want) << k.want;
  }
  // With neither a default nor a label mapping, the resolved image is empty.
  EXPECT_EQ(Compiler{}.resolveImage({"x"}), "");
}

TEST(ResolveRunsOn, Labels) {
  expressions::Object ctx{
      {"matrix", AnyMap{{"os", "ubuntu-latest"},
                        {"labels", AnyList{" self-hosted ", "", 5, "  "}},
                        {"blank", " "}}}};
  // A label that is one expression is replaced by its value; a list value gives one trimmed label
  // per non-blank item, with numbers stringified. When that value is blank or the expression
  // fails, the literal label stays. Text around an expression is kept untrimmed, and an unknown
  // context inside it becomes empty.
  struct Case {
    std::string label;
    Lines want;
  } cases[] = {
      {"plain", {"plain"}},
      {"${{ matrix.os }}", {"ubuntu-latest"}},
      {" ${{ matrix.labels }} ", {"self-hosted", "5"}},
      {"${{ github.repository }}", {"${{ github.repository }}"}},
      {"x-${{ github.ref }}", {"x-"}},
      {"${{ matrix.blank }}", {"${{ matrix.blank }}"}},
      {"${{ a b }}", {"${{ a b }}"}},
      {"pre ${{ matrix.os }} ", {"pre ubuntu-latest "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveRunsOn({c.label}, ctx), c.want) << c.label;
  }
}

TEST(CompileJob, InheritedSettings) {
  Workflow wf;
  wf.Permissions = {{"contents", "read"}};
  Job j = simpleJob();
  j.Needs = {"a", "b", "a"};
  // Needs are deduplicated in first-seen order. Fail-fast defaults to true, permissions come from
  // the workflow, and split is 0 without a strategy.
  JobPlan jp = mustCompile(j, std::nullopt, wf);
  EXPECT_EQ(jp.Needs, (Lines{"a", "b"}));
  EXPECT_TRUE(jp.FailFast);
  EXPECT_EQ(jp.Permissions, wf.Permissions);
  EXPECT_EQ(jp.SplitN, 0);

  j.Permissions = {{"id-token", "write"}};
  // Setting fail-fast to false, a split count and the job's own permissions each override what the
  // previous compile produced.
  j.Strategy = Strategy{};
  j.Strategy->FailFast = false;
  j.Strategy->Split.N = 4;
  j.Environment = "production";
  jp = mustCompile(j, std::nullopt, wf);
  EXPECT_FALSE(jp.FailFast);
  EXPECT_EQ(jp.Permissions, j.Permissions);
  EXPECT_EQ(jp.SplitN, 4);
  EXPECT_EQ(jp.Environment, "production");
  EXPECT_EQ(jp.EnvironmentURL, "");

  // A strategy that leaves fail-fast unset still yields true.
  j.Strategy->FailFast = std::nullopt;
  EXPECT_TRUE(mustCompile(j).FailFast);
  // When neither the workflow nor the job sets permissions, the plan carries none.
  EXPECT_FALSE(mustCompile(simpleJob()).Permissions.has_value());
}

}  // namespace
}  // namespace nimb::workflows
