/*
 * Runs whole workflow documents through Compile and checks the Result: the diagnostics as rendered
 * by show, validity, and the plan's jobs, edges and JSON form. The cases cover documents that
 * never decode, the exact order of findings, matrix and plan-text limits, job and step limits, and
 * how jobs and edges are laid out per matrix combination. detectCycle is also checked on its own,
 * including a 100000-job chain.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "workflows/compile.h"
#include "testsupport/diagnostics.h"

namespace nimb::workflows {
namespace {

using testing_support::show;
using Lines = std::vector<std::string>;

// Uses a Compiler with no default image and no label images, so images resolve to empty unless a
// container sets one.
Result compileText(std::string_view doc) { return Compile(doc, Compiler{}); }

// Returns the job keys in plan order, which is sorted by id and then by combination.
std::vector<std::string> keysOf(const Plan& p) {
  std::vector<std::string> keys;
  for (const JobPlan& j : p.Jobs) keys.push_back(j.Key);
  return keys;
}

// Renders each edge as "from -> to" so that whole lists compare in one expectation.
std::vector<std::string> edgesOf(const Plan& p) {
  std::vector<std::string> out;
  for (const Edge& e : p.Edges) out.push_back(e.From + " -> " + e.To);
  return out;
}

TEST(Compile, DocumentThatDoesNotDecode) {
  // Empty text, broken YAML and an out-of-range split all fail at decoding, so no other check
  // runs. The result then holds a single yaml error with no path, and the workflow, plan, deps,
  // name and events are all absent or empty.
  for (std::string_view doc : {"", "on: [push\n", "jobs:\n  a:\n    strategy:\n      split: 0\n"}) {
    Result r = compileText(doc);
    ASSERT_EQ(r.Diagnostics.size(), 1u) << doc;
    const Diagnostic& d = r.Diagnostics[0];
    EXPECT_EQ(d.Level, "error");
    EXPECT_EQ(d.Code, "yaml");
    EXPECT_EQ(d.Path, "");
    EXPECT_TRUE(d.Message.starts_with("workflow is not valid YAML: ")) << d.Message;
    EXPECT_FALSE(r.Workflow || r.Plan || r.Deps || r.Valid);
    EXPECT_EQ(r.Name, "");
    EXPECT_TRUE(r.Events.empty());
  }
  // The decoder's own reason follows the fixed prefix; split accepts 1 to 32 or auto.
  EXPECT_EQ(compileText("jobs:\n  a:\n    strategy:\n      split: 0\n").Diagnostics[0].Message,
            "workflow is not valid YAML: strategy.split must be an integer from 1 to 32 or auto");
}

// name labels a failing case. Each want line is one diagnostic as show renders it: level, code,
// path, then message.
struct DiagCase {
  const char* name;
  const char* doc;
  Lines want;
};

// Expected message for ids that break the naming rule, such as "1build", which starts with a
// digit.
const char* const kIDMsg =
    "job id must start with a letter or underscore and contain only letters, digits, '-' and '_'";

// Each document's findings, exactly and in order.
TEST(Compile, Diagnostics) {
  // Orders visible in the cases: unknown workflow keys come alphabetically (alpha before zeta), a
  // job needing itself is a one-job cycle, an empty job gets only the empty-job finding, and the
  // last case fixes the sequence of cycle, permissions, concurrency, expression checks, then
  // per-job compile errors.
  const DiagCase cases[] = {
      {"clean",
       "on: push\njobs:\n  a:\n    runs-on: x\n    steps: [{run: make}]\n",
       {}},
      {"job without runs-on and steps",
       "on: push\njobs:\n  a: {}\n",
       {"error runs-on jobs.a.runs-on: job must declare runs-on",
        "error no-steps jobs.a.steps: job must define at least one step"}},
      {"workflow head",
       "zeta: 1\nalpha: 2\non:\n  push:\n    branches: [main]\n    branch: x\n"
       "  pull_request:\n  schedule: [{cron: '0 0 * * *'}]\njobs: {}\n",
       {"error unknown-key alpha: unknown workflow key alpha",
        "error unknown-key zeta: unknown workflow key zeta",
        "warning trigger-key on.push.branch: trigger filter \"branch\" is not implemented by "
        "NIMB yet and is ignored",
        "error no-jobs jobs: workflow must define at least one job"}},
      {"no trigger",
       "on:\njobs:\n  a:\n    runs-on: x\n    steps: [{run: make}]\n",
       {"error missing-trigger on: workflow must declare at least one trigger in 'on'"}},
      {"ids and needs",
       "on: push\njobs:\n  1build:\n    runs-on: x\n    needs: [ghost, empty, 1build]\n"
       "    steps: [{run: make}]\n  empty:\n",
       {std::string("error job-id jobs.1build: ") + kIDMsg,
        "error needs-unknown jobs.1build.needs: job depends on unknown job \"ghost\"",
        "error empty-job jobs.empty: job definition is empty",
        "error cycle jobs.needs: dependency cycle detected: 1build -> 1build"}},
      {"container forms",
       "on: push\njobs:\n"
       "  a: {runs-on: x, steps: [{run: m}], container: {image: 1, ports: [80], env: {}}}\n"
       "  b: {runs-on: x, steps: [{run: m}], container: '  '}\n"
       "  c: {runs-on: x, steps: [{run: m}], container: [a]}\n"
       "  d: {runs-on: x, steps: [{run: m}], container: {image: ''}}\n"
       "  e: {runs-on: x, steps: [{run: m}], container: {env: {A: 1}}}\n",
       {"error job-container jobs.a.container: container.image is required",
        "warning job-container jobs.a.container.ports: container option \"ports\" is not "
        "implemented and is ignored",
        "error job-container jobs.b.container: container image must not be empty",
        "error job-container jobs.c.container: container must be an image string or a mapping",
        "error job-container jobs.e.container: container.image is required"}},
      {"environment forms",
       "on: push\njobs:\n"
       "  a: {runs-on: x, steps: [{run: m}], environment: {url: 3, wait: 1}}\n"
       "  b: {runs-on: x, steps: [{run: m}], environment: ' '}\n"
       "  c: {runs-on: x, steps: [{run: m}], environment: 5}\n"
       "  d: {runs-on: x, steps: [{run: m}], environment: {name: prod, url: }}\n"
       "  e: {runs-on: x, steps: [{run: m}], environment: {name: ' ', url: 'https://x'}}\n",
       {"error environment jobs.a.environment.name: environment.name is required and must be "
        "a string",
        "error environment jobs.a.environment.url: environment.url must be a string",
        "warning environment jobs.a.environment.wait: environment option \"wait\" is not "
        "implemented and is ignored",
        "error environment jobs.b.environment: environment name must not be empty",
        "error environment jobs.c.environment: environment must be a name string or a mapping "
        "with name",
        "error environment jobs.d.environment.url: environment.url must be a string",
        "error environment jobs.e.environment.name: environment.name is required and must be "
        "a string"}},
      {"runs-on labels, matrix and split",
       "on: push\njobs:\n  a:\n    runs-on: ['${{ github.x }}', '${{ matrix.os }}', plain]\n"
       "    environment: prod\n    strategy:\n      split: auto\n"
       "      matrix: {os: [l], shard: [1]}\n    steps: [{run: m}]\n",
       {"warning runs-on jobs.a.runs-on: runs-on label \"${{ github.x }}\" uses a context NIMB "
        "cannot resolve at compile time; the literal label must exist on a runner",
        "info matrix jobs.a.strategy.matrix: matrix expansion is limited to 256 combinations",
        "error split jobs.a.strategy.split: strategy.split cannot be combined with environment",
        "error split jobs.a.strategy.split: strategy.split reserves the matrix axis \"shard\""}},
      {"step findings carry the step path",
       "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n      - run: a\n      - {}\n",
       {"error step-empty jobs.a.steps[1]: step must define either 'run' or 'uses'"}},
      {"cycle, permissions, concurrency, expressions, compile in that order",
       "on: push\npermissions: {}\nconcurrency: {cancel-in-progress: true}\njobs:\n"
       "  a: {runs-on: x, needs: b, steps: [{run: m}], name: '${{ a b }}'}\n"
       "  b: {runs-on: x, needs: a, steps: [{run: '${{ x'}], permissions: {contents: read}}\n",
       {"error cycle jobs.needs: dependency cycle detected: a -> b -> a",
        "info permissions permissions: permissions scope the per-run GITHUB_TOKEN on trusted "
        "runs; fork and pull_request runs receive no token",
        "warning concurrency concurrency.cancel-in-progress: cancel-in-progress without a group "
        "has no effect",
        "error expression jobs.b.steps[0].run: unterminated ${{ expression",
        "error compile jobs.a: unexpected token \"b\" in expression"}},
  };
  // Expected validity follows from the expected lines: true exactly when none is an error, so
  // warnings and info never invalidate. A plan is built in every case, errors included.
  for (const DiagCase& c : cases) {
    Result r = compileText(c.doc);
    EXPECT_EQ(show(r.Diagnostics), c.want) << c.name;
    bool wantValid = true;
    for (const std::string& line : c.want) wantValid &= !line.starts_with("error ");
    EXPECT_EQ(r.Valid, wantValid) << c.name;
    EXPECT_TRUE(r.Plan.has_value()) << c.name;
  }
}

TEST(Compile, MatrixOverTheLimitLeavesTheJobOut) {
  std::string z;
  // Builds 65 values for z, so the matrix has 2 × 2 × 65 = 260 combinations, four over the limit
  // of 256.
  for (int i = 0; i < 65; i++) z += fmt::format("{}, ", i);
  Result r = compileText(
      "on: push\njobs:\n  a: {runs-on: x, steps: [{run: m}], strategy: {matrix: "
      "{x: [1, 2], y: [1, 2], z: [" + z + "]}}}\n  b: {runs-on: x, needs: a, steps: [{run: m}]}\n");
  EXPECT_EQ(show(r.Diagnostics),
            (Lines{"info matrix jobs.a.strategy.matrix: matrix expansion is limited to 256 "
                   "combinations",
                   "error matrix jobs.a.strategy.matrix: matrix expands to 260 jobs; the limit "
                   "is 256"}));
  // The oversized job is left out entirely, and with it the edge a -> b, while b itself stays.
  EXPECT_EQ(keysOf(*r.Plan), (Lines{"b"}));
  EXPECT_TRUE(r.Plan->Edges.empty());

  // An empty axis is also a matrix error, reported after the info line, and it leaves no job in
  // the plan.
  r = compileText("on: push\njobs:\n  a: {runs-on: x, steps: [{run: m}], strategy: {matrix: "
                  "{x: []}}}\n");
  ASSERT_EQ(r.Diagnostics.size(), 2u);
  EXPECT_EQ(r.Diagnostics[1].Code, "matrix");
  EXPECT_EQ(r.Diagnostics[1].Path, "jobs.a.strategy.matrix");
  EXPECT_TRUE(r.Plan->Jobs.empty());
}

// Each combination copies its job's text into its plan; the copies count
// against the same bound as the document's own text, so a large anchored
// text used many times and multiplied by a matrix is refused, not built.
TEST(Compile, PlanTextIsBoundedAcrossCombinations) {
  // Anchors one text of the given bytes in the workflow env, aliases it uses times in the job env,
  // and gives the job a one-axis matrix of combos values.
  auto doc = [](size_t bytes, int uses, int combos) {
    std::string d = "on: push\nenv:\n  BIG: &big " + std::string(bytes, 'a') + "\njobs:\n  a:\n";
    d += "    runs-on: x\n    steps: [{run: m}]\n    strategy: {matrix: {n: [";
    for (int i = 0; i < combos; i++) d += (i ? ", " : "") + std::to_string(i);
    d += "]}}\n    env:\n";
    for (int i = 0; i < uses; i++) d += fmt::format("      V{}: *big\n", i);
    return d;
  };
  // 59 uses of 1 MiB fit the document's bound once, not twice.
  Result one = compileText(doc(1 << 20, 59, 1));
  EXPECT_TRUE(one.Valid) << show(one.Diagnostics)[0];
  // 64 combinations × 59 MiB far exceeds the 64 MiB bound of 67108864 bytes.
  Result many = compileText(doc(1 << 20, 59, 64));
  EXPECT_FALSE(many.Valid);
  EXPECT_THAT(show(many.Diagnostics),
              ::testing::Contains("error compile jobs.a: job plans hold more than 67108864 "
                                  "bytes of text once the matrix is expanded"));
  // The plan keeps a single entry for job a rather than 64.
  EXPECT_EQ(many.Plan->Jobs.size(), 1u);
  // Small texts multiply freely up to the combination limit.
  Result small = compileText(doc(1000, 59, 256));
  EXPECT_TRUE(small.Valid);
  EXPECT_EQ(small.Plan->Jobs.size(), 256u);
}

TEST(Compile, JobsInIdOrderWithEdgesPerCombination) {
  Result r = compileText(R"(
name: CI
on: [push, pull_request]
jobs:
  b:
    runs-on: x
    needs: [a, a]
    steps: [{run: test}]
  a:
    runs-on: x
    strategy:
      matrix:
        v: [2, 1]
    steps: [{run: build}]
)");
  ASSERT_TRUE(r.Plan);
  EXPECT_TRUE(r.Valid) << ::testing::PrintToString(show(r.Diagnostics));
  EXPECT_EQ(r.Name, "CI");
  EXPECT_EQ(r.Events, (Lines{"push", "pull_request"}));
  // The combinations sort by key, so v: 1 comes before v: 2 even though the matrix lists 2 first.
  // The repeated need collapses, and each combination of a gets its own edge to b.
  EXPECT_EQ(keysOf(*r.Plan), (Lines{"a (v: 1)", "a (v: 2)", "b"}));
  EXPECT_EQ(r.Plan->Jobs[2].Needs, (Lines{"a"}));
  EXPECT_EQ(edgesOf(*r.Plan), (Lines{"a (v: 1) -> b", "a (v: 2) -> b"}));
}

TEST(Compile, PlanKeepsJobsWithFindingsAndDropsFailedCombinations) {
  Result r = compileText(R"(
on: push
jobs:
  a:
    needs: [gone]
  m:
    runs-on: x
    name: "${{ fromJSON(matrix.v) }}"
    strategy:
      matrix:
        v: ['{', '"ok"']
    steps: [{run: x}]
  z:
    runs-on: x
    needs: [m]
    steps: [{run: x}]
)");
  ASSERT_TRUE(r.Plan);
  EXPECT_FALSE(r.Valid);
  // Job a lacks runs-on and steps but stays in the plan with no steps. In m, fromJSON fails on
  // '{', so that combination is dropped with one compile error at jobs.m. The '"ok"' combination
  // keeps its quotes in the key and gets the name ok. Edges exist only from surviving
  // combinations.
  EXPECT_EQ(keysOf(*r.Plan), (Lines{"a", "m (v: \"ok\")", "z"}));
  EXPECT_TRUE(r.Plan->Jobs[0].Steps.empty());
  EXPECT_EQ(r.Plan->Jobs[1].Name, "ok");
  EXPECT_EQ(edgesOf(*r.Plan), (Lines{"m (v: \"ok\") -> z"}));
  int compileErrors = 0;
  for (const Diagnostic& d : r.Diagnostics) {
    if (d.Code == "compile") {
      compileErrors++;
      EXPECT_EQ(d.Path, "jobs.m");
    }
  }
  EXPECT_EQ(compileErrors, 1);
}

// Returns n valid jobs, j0 through j(n-1), to probe the job limit.
std::string manyJobs(int n) {
  std::string doc = "on: push\njobs:\n";
  for (int i = 0; i < n; i++) {
    doc += fmt::format("  j{}: {{runs-on: x, steps: [{{run: m}}]}}\n", i);
  }
  return doc;
}

// Returns one valid job with n identical run steps, to probe the step limit.
std::string manySteps(int n) {
  std::string doc = "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n";
  for (int i = 0; i < n; i++) doc += "      - run: m\n";
  return doc;
}

TEST(Compile, Limits) {
  // 256 jobs and 100 steps sit exactly at the limits. One more gives a single error, yet the plan
  // still holds every job and every step.
  Result ok = compileText(manyJobs(256));
  EXPECT_TRUE(ok.Diagnostics.empty());
  Result over = compileText(manyJobs(257));
  EXPECT_EQ(show(over.Diagnostics),
            (Lines{"error too-many-jobs jobs: workflow defines 257 jobs; the limit is 256"}));
  EXPECT_EQ(over.Plan->Jobs.size(), 257u);

  EXPECT_TRUE(compileText(manySteps(100)).Diagnostics.empty());
  Result steps = compileText(manySteps(101));
  EXPECT_EQ(show(steps.Diagnostics),
            (Lines{"error too-many-steps jobs.a.steps: job defines 101 steps; the limit is 100"}));
  ASSERT_EQ(steps.Plan->Jobs.size(), 1u);
  EXPECT_EQ(steps.Plan->Jobs[0].Steps.size(), 101u);
}

TEST(Compile, ConcurrencyAndPermissionsOnPlan) {
  Result r = compileText(
      "on: push\nconcurrency: {cancel-in-progress: true}\npermissions: {contents: read}\n"
      "jobs:\n  a: {runs-on: x, steps: [{run: m}]}\n");
  EXPECT_TRUE(r.Valid);  // warning and info only
  // Without a group, concurrency is empty on the plan but the cancel flag is still carried.
  // Workflow permissions reach each job.
  EXPECT_EQ(r.Plan->Concurrency, "");
  EXPECT_TRUE(r.Plan->CancelInProgress);
  EXPECT_EQ(r.Plan->Jobs[0].Permissions, (StringMap{{"contents", "read"}}));
}

TEST(Compile, PlanJSON) {
  Compiler c;
  c.DefaultImage = "debian:12";
  c.LabelImages = {{"ubuntu-latest", "ubuntu:24.04"}};
  Result r = Compile(R"(
name: Release
on:
  push:
    tags: ['v*']
env: {A: 1.0}
jobs:
  build:
    runs-on: ${{ matrix.os }}
    strategy:
      fail-fast: false
      matrix:
        os: [ubuntu-latest]
    steps:
      - uses: actions/checkout@v4
      - run: |

          make all
        timeout-minutes: 1.999
        env: {V: true}
  ship:
    needs: build
    runs-on: deploy
    environment: {name: prod, url: 'https://x/${{ matrix.none }}'}
    timeout-minutes: 0.5
    defaults: {run: {shell: bash}}
    steps: [{run: ./ship, working-directory: out}]
)",
                     c);
  ASSERT_TRUE(r.Plan);
  // Both sides are ordered_json and their dumps are compared as text, so key order here must match
  // planToJSON's output order. The document shows ${{ matrix.os }} resolved through the label map,
  // 1.0 rendered "1", 1.999 and 0.5 minutes truncated to 119 and 30 seconds, the unknown matrix
  // key dropped from the URL, the job's shell default, and unset fields left out.
  nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"json({
  "name": "Release",
  "events": ["push"],
  "fail_fast": true,
  "jobs": [
    {"key": "build (os: ubuntu-latest)", "job_id": "build", "name": "build (os: ubuntu-latest)",
     "needs": [], "runs_on": ["ubuntu-latest"], "image": "ubuntu:24.04",
     "matrix": {"os": "ubuntu-latest"}, "fail_fast": false, "env": {"A": "1"},
     "timeout_seconds": 3600, "continue_on_error": false, "priority": 0,
     "steps": [
       {"number": 1, "id": "__step_1", "name": "Run actions/checkout@v4",
        "uses": "actions/checkout@v4", "continue_on_error": false, "timeout_seconds": 0},
       {"number": 2, "id": "__step_2", "name": "make all", "run": "\nmake all\n",
        "env": {"V": "true"}, "continue_on_error": false, "timeout_seconds": 119}]},
    {"key": "ship", "job_id": "ship", "name": "ship", "needs": ["build"],
     "runs_on": ["deploy"], "image": "debian:12", "fail_fast": true, "env": {"A": "1"},
     "timeout_seconds": 30, "continue_on_error": false, "priority": 0,
     "environment": "prod", "environment_url": "https://x/",
     "steps": [
       {"number": 1, "id": "__step_1", "name": "./ship", "run": "./ship", "shell": "bash",
        "working_directory": "out", "continue_on_error": false, "timeout_seconds": 0}]}
  ],
  "edges": [{"from": "build (os: ubuntu-latest)", "to": "ship"}],
  "triggers": {"push": {"tags": ["v*"]}}
})json");
  EXPECT_EQ(planToJSON(*r.Plan).dump(2), want.dump(2));
}

TEST(Compile, PlanJSONWithServicesSplitAndInheritedSettings) {
  Result r = compileText(R"(
on: workflow_dispatch
concurrency: {group: 'ci-${{ github.ref }}', cancel-in-progress: true}
permissions: {contents: read}
jobs:
  test:
    if: github.event_name == 'push'
    runs-on: [self-hosted, linux]
    container: {image: 'node:20', env: {C: 1}}
    continue-on-error: true
    outputs: {result: '${{ steps.t.outputs.r }}'}
    strategy: {split: 3}
    services:
      db: {image: 'postgres:16', env: {P: 1}}
    steps:
      - {id: t, run: npm test, shell: bash, continue-on-error: true}
)");
  ASSERT_TRUE(r.Plan);
  EXPECT_TRUE(r.Valid) << ::testing::PrintToString(show(r.Diagnostics));
  // The name defaults to "Unnamed workflow". The concurrency group, if and outputs stay
  // unevaluated. The container env merges into the job env, services list by name with stringified
  // env, permissions are inherited, and edges are null when there are none.
  nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"json({
  "name": "Unnamed workflow",
  "events": ["workflow_dispatch"],
  "concurrency": "ci-${{ github.ref }}",
  "cancel_in_progress": true,
  "fail_fast": true,
  "jobs": [
    {"key": "test", "job_id": "test", "name": "test", "needs": [],
     "runs_on": ["self-hosted", "linux"], "image": "node:20", "fail_fast": true,
     "env": {"C": "1"}, "if": "github.event_name == 'push'",
     "outputs": {"result": "${{ steps.t.outputs.r }}"}, "timeout_seconds": 3600,
     "continue_on_error": true, "priority": 0, "split": 3,
     "steps": [
       {"number": 1, "id": "t", "name": "npm test", "run": "npm test", "shell": "bash",
        "continue_on_error": true, "timeout_seconds": 0}],
     "services": [{"name": "db", "image": "postgres:16", "env": {"P": "1"}}],
     "permissions": {"contents": "read"}}
  ],
  "edges": null
})json");
  EXPECT_EQ(planToJSON(*r.Plan).dump(2), want.dump(2));
}

TEST(DetectCycle, StartsWhereThePathCloses) {
  // Builds the id-to-job map detectCycle takes; a nullopt entry stands for an empty job.
  auto jobs = [](std::vector<std::pair<std::string, Lines>> graph) {
    std::map<std::string, std::optional<Job>> m;
    for (auto& [id, needs] : graph) {
      Job j;
      j.Needs.assign(needs.begin(), needs.end());
      m[id] = j;
    }
    return m;
  };
  // A cycle is returned as a path whose first and last ids are the same.
  EXPECT_EQ(detectCycle(jobs({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}})),
            (Lines{"a", "b", "c", "a"}));
  // a0 leads into the loop without being part of it, so the path starts at b, where it closes.
  EXPECT_EQ(detectCycle(jobs({{"a0", {"b"}}, {"b", {"c"}}, {"c", {"b"}}})),
            (Lines{"b", "c", "b"}));
  // A need on the absent id x and two paths into b form no cycle.
  EXPECT_EQ(detectCycle(jobs({{"a", {"x", "b"}}, {"b", {}}, {"c", {"a", "b"}}})), Lines{});

  auto withEmpty = jobs({{"a", {"e"}}});
  withEmpty["e"] = std::nullopt;
  // A need on an empty job ends that branch without a cycle.
  EXPECT_EQ(detectCycle(withEmpty), Lines{});
}

TEST(DetectCycle, LongChainDoesNotExhaustTheStack) {
  std::map<std::string, std::optional<Job>> m;
  // The chain runs j000000 -> j000001 -> … -> j099999 -> j000000. Zero padding makes map order
  // match chain order, and the depth would overrun a recursive walk's stack.
  const int n = 100000;
  for (int i = 0; i < n; i++) {
    Job j;
    j.Needs = {fmt::format("j{:06}", i + 1 == n ? 0 : i + 1)};
    m[fmt::format("j{:06}", i)] = j;
  }
  Lines cycle = detectCycle(m);
  // The path holds all n ids plus the closing repeat of the first.
  ASSERT_EQ(cycle.size(), static_cast<size_t>(n) + 1);
  EXPECT_EQ(cycle.front(), "j000000");
  EXPECT_EQ(cycle.back(), "j000000");
}

}  // namespace
}  // namespace nimb::workflows
