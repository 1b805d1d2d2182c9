/*
 * Tests decoding of workflow documents into records, and the helpers that turn values, diagnostics
 * and plans into text and JSON. Decoding cases go through decodeOK and decodeError, which wrap
 * decodeWorkflow and report the input when the outcome is unexpected, so each case is a short
 * document string checked against fields or error text. Later tests build Any values, diagnostics
 * and plan records directly and compare their text or JSON dumps. The corpus test walks a manifest
 * of real workflow files, and it skips when the corpus directory is missing.
 */
#include "workflows/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/files.h"

namespace nimb::workflows {
namespace {

using nimb::testing_support::readFile;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shared by the split test and the corpus test, and compared exactly against the error text from
// decoding.
const char* kSplitMessage = "strategy.split must be an integer from 1 to 32 or auto";

// Returns a default Workflow on failure, so the test body can go on after the recorded failure
// instead of dereferencing an error.
Workflow decodeOK(const std::string& text) {
  auto w = decodeWorkflow(text);
  EXPECT_TRUE(w.ok()) << text << "\n-> " << w.error().text;
  return w.ok() ? *w : Workflow{};
}

// Returns the empty string when decoding wrongly succeeds, so an equality check on the message
// also fails.
std::string decodeError(const std::string& text) {
  auto w = decodeWorkflow(text);
  EXPECT_FALSE(w.ok()) << text;
  return w.ok() ? "" : w.error().text;
}

TEST(DecodeTriggers, FormsOfOn) {
  Workflow single = decodeOK("on: push\n");
  EXPECT_THAT(single.On.Events, ElementsAre("push"));
  // A scalar or list "on" leaves Raw unset; only the mapping form fills it.
  EXPECT_FALSE(single.On.Raw);

  Workflow list = decodeOK("on: [push, pull_request]\n");
  EXPECT_THAT(list.On.Events, ElementsAre("push", "pull_request"));
  EXPECT_FALSE(list.On.Raw);

  Workflow mapping = decodeOK("on:\n  pull_request:\n    branches: [main]\n  push:\n");
  // Events follow the document's key order, not sorted order. push has no value and stays in Raw
  // as null.
  EXPECT_THAT(mapping.On.Events, ElementsAre("pull_request", "push"));  // document order
  ASSERT_TRUE(mapping.On.Raw);
  EXPECT_TRUE(mapping.On.Raw->at("push").isNull());
  EXPECT_EQ(mapping.On.Raw->at("pull_request").asObject().at("branches").asArray()[0].asString(),
            "main");

  // An "on:" with no value is skipped by the record reader, so Events stays empty and no error is
  // raised.
  Workflow none = decodeOK("on:\njobs: {}\n");
  EXPECT_TRUE(none.On.Events.empty());
}

TEST(DecodeStringList, TextOrListOfTexts) {
  Workflow w = decodeOK(
      "jobs:\n  a:\n    needs: build\n    runs-on: [self-hosted, linux]\n  b:\n"
      "    needs: [a, 1]\n");
  EXPECT_THAT(w.Jobs.at("a")->Needs, ElementsAre("build"));
  EXPECT_THAT(w.Jobs.at("a")->RunsOn, ElementsAre("self-hosted", "linux"));
  // The 1 in the needs list is kept as the text "1".
  EXPECT_THAT(w.Jobs.at("b")->Needs, ElementsAre("a", "1"));
  // A mapping for runs-on is rejected with the StringList hook's message verbatim, with no line or
  // column prefix.
  EXPECT_EQ(decodeError("jobs:\n  a:\n    runs-on:\n      group: big\n"),
            "expected a string or list of strings");
}

TEST(DecodeSplit, AcceptedAndRejectedValues) {
  struct Case {
    const char* value;
    int n;
    bool autoSplit;
  };
  // Quoted or padded auto is accepted, as is a leading plus. An explicit !!int tag lets a quoted 7
  // through as a number.
  const Case accepted[] = {{"auto", 0, true}, {"\"auto\"", 0, true}, {"' auto '", 0, true},
                           {"4", 4, false},   {"1", 1, false},       {"+32", 32, false},
                           {"!!int \"7\"", 7, false}};
  for (const Case& c : accepted) {
    Workflow w = decodeOK(std::string("jobs:\n  a:\n    strategy:\n      split: ") + c.value);
    const Split& s = w.Jobs.at("a")->Strategy->Split;
    EXPECT_EQ(s.N, c.n) << c.value;
    EXPECT_EQ(s.Auto, c.autoSplit) << c.value;
  }
  // These fail for different reasons but give one message. The reasons are a quoted number,
  // out-of-range 0, 33 and -1, a fraction, wrong case, non-scalars, a boolean, and hex.
  for (const char* bad : {"\"4\"", "0", "33", "-1", "2.5", "AUTO", "[4]", "{n: 4}", "true",
                          "0x4"}) {
    EXPECT_EQ(decodeError(std::string("jobs:\n  a:\n    strategy:\n      split: ") + bad),
              kSplitMessage)
        << bad;
  }
  // A split key with no value is skipped, so neither N nor Auto is set and requested() is false.
  Workflow unset = decodeOK("jobs:\n  a:\n    strategy:\n      split:\n");
  EXPECT_FALSE(unset.Jobs.at("a")->Strategy->Split.requested());
}

TEST(DecodeWorkflow, FieldsAndShapes) {
  // One document touching every record type, including a job with no value and a null step.
  Workflow w = decodeOK(R"(name: CI
run-name: run ${{ github.actor }}
on: push
env: {A: 1, B: 1.0, C: true}
defaults:
  run: {shell: bash, working-directory: src}
concurrency: {group: ci, cancel-in-progress: true}
permissions: {contents: read}
jobs:
  empty:
  build:
    name: Build
    if: always()
    timeout-minutes: 1.5
    continue-on-error: true
    outputs: {out: "${{ steps.x.outputs.y }}"}
    strategy:
      matrix: {os: [a, b], include: [{os: c}]}
      fail-fast: false
      max-parallel: 2
    container: node:20
    services: {db: {image: postgres}}
    environment: {name: prod, url: "https://x"}
    secrets: inherit
    defaults: {run: {shell: sh}}
    steps:
      - id: s1
        uses: actions/checkout@v4
        with: {fetch-depth: 0}
        timeout-minutes: 2
      -
      - run: echo hi
        env: {X: y}
)");
  EXPECT_EQ(w.Name, "CI");
  EXPECT_EQ(w.RunName, "run ${{ github.actor }}");
  // A bare 1 in env stays an integer inside the Any value; it is not turned into text.
  EXPECT_EQ(w.Env.at("A").asInteger(), 1);
  EXPECT_EQ(w.Defaults.Run.WorkingDirectory, "src");
  EXPECT_EQ(w.Concurrency.Group, "ci");
  EXPECT_TRUE(w.Concurrency.CancelInProgress);
  EXPECT_EQ(w.Permissions.at("contents"), "read");
  ASSERT_EQ(w.Jobs.size(), 2u);
  // The job written with no value counts toward the map size but holds no Job.
  EXPECT_FALSE(w.Jobs.at("empty"));
  const Job& b = *w.Jobs.at("build");
  EXPECT_EQ(b.Name, "Build");
  EXPECT_EQ(b.If, "always()");
  // timeout-minutes accepts a fraction, stored as a double.
  EXPECT_DOUBLE_EQ(b.TimeoutMinutes, 1.5);
  EXPECT_TRUE(b.ContinueOnError);
  EXPECT_EQ(b.Outputs.at("out"), "${{ steps.x.outputs.y }}");
  ASSERT_TRUE(b.Strategy);
  // FailFast is optional, so an explicit false is told apart from an absent key.
  EXPECT_EQ(b.Strategy->FailFast, std::optional<bool>(false));
  EXPECT_EQ(b.Strategy->MaxParallel, 2);
  EXPECT_EQ(b.Strategy->Matrix.at("include").asArray().size(), 1u);
  // These members keep whatever shape was written: text for container and secrets, mappings for
  // services and environment.
  EXPECT_EQ(b.Container.asString(), "node:20");
  EXPECT_TRUE(b.Services.at("db").isObject());
  EXPECT_EQ(b.Environment.asObject().at("url").asString(), "https://x");
  EXPECT_EQ(b.Secrets.asString(), "inherit");
  ASSERT_TRUE(b.Defaults);
  EXPECT_EQ(b.Defaults->Run.Shell, "sh");
  ASSERT_EQ(b.Steps.size(), 3u);
  EXPECT_EQ(b.Steps[0].ID, "s1");
  EXPECT_EQ(b.Steps[0].With.at("fetch-depth").asInteger(), 0);
  EXPECT_DOUBLE_EQ(b.Steps[0].TimeoutMinutes, 2);
  EXPECT_EQ(b.Steps[1].Run, "");  // a null step decodes as an empty one
  EXPECT_EQ(b.Steps[2].Env.at("X").asString(), "y");
}

TEST(DecodeWorkflow, WrongTypesFailTheWholeDocument) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"permissions: read-all\n", "line 1, column 14: cannot decode !!str `read-all` as a mapping"},
      {"concurrency: some-group\n", "line 1, column 14: cannot decode !!str `some-group`"},
      {"jobs:\n  a:\n    timeout-minutes: ${{ inputs.t }}\n", "line 3, column 22: cannot decode"},
      {"jobs:\n  a:\n    continue-on-error: ${{ matrix.x }}\n", "as a boolean"},
      {"jobs:\n  a:\n    strategy:\n      matrix: ${{ fromJSON(x) }}\n", "as a mapping of lists"},
      {"jobs:\n  a:\n    strategy:\n      matrix: {os: ubuntu}\n", "as a list"},
      {"jobs:\n  a:\n    steps: {run: x}\n", "as a list of steps"},
      {"jobs: [a]\n", "as a mapping of jobs"},
      {"on: {push: 1}\njobs:\n  a:\n    name: [x]\n", "line 4, column 11: cannot decode !!seq as text"},
      {"- a\n- b\n", "line 1, column 1: cannot decode !!seq as a mapping"},
      {"on: [push, [x]]\n", "line 1, column 12: cannot decode !!seq as text"},
  };
  for (const Case& c : cases) EXPECT_THAT(decodeError(c.text), HasSubstr(c.error)) << c.text;
}

TEST(DecodeWorkflow, KeysAreTextAndUnknownKeysIgnored) {
  // A boolean key and an integer job id are both read as text. Unknown keys are ignored whatever
  // their value.
  Workflow w = decodeOK("on: push\ntrue: 1\nunknown: {x: [1]}\njobs:\n  1: {name: one}\n");
  EXPECT_THAT(w.On.Events, ElementsAre("push"));
  EXPECT_EQ(w.Jobs.at("1")->Name, "one");
  auto keys = topLevelKeys("on: push\ntrue: 1\nunknown: x\n");
  ASSERT_TRUE(keys.ok());
  EXPECT_THAT(*keys, ElementsAre("on", "true", "unknown"));
  // A non-mapping root makes topLevelKeys fail rather than return an empty list.
  EXPECT_FALSE(topLevelKeys("[a]\n").ok());
  // Empty input fails with the parser's message instead of yielding an empty Workflow.
  EXPECT_EQ(decodeError(""), "document is empty");
}

TEST(AsString, TextForms) {
  // In map text the keys are sorted, so a comes before b, and a null inside a list prints as
  // <nil>.
  AnyMap m{{"b", Any(AnyList{Any(1), Any()})}, {"a", Any("x")}};
  struct Case {
    Any value;
    const char* text;
  };
  // Whole floats print without a decimal point, very large and very small magnitudes print in
  // plain decimal rather than exponent form, and NaN prints as NaN.
  const Case cases[] = {
      {Any(), ""},
      {Any("text"), "text"},
      {Any(true), "true"},
      {Any(false), "false"},
      {Any(-42), "-42"},
      {Any(2.0), "2"},
      {Any(1.5), "1.5"},
      {Any(0.1), "0.1"},
      {Any(1e21), "1000000000000000000000"},
      {Any(1e-7), "0.0000001"},
      {Any(-0.5), "-0.5"},
      {Any(std::nan("")), "NaN"},
      {Any(AnyList{Any("a"), Any(2), Any(2.5)}), "[a 2 2.5]"},
      {Any(m), "map[a:x b:[1 <nil>]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(asString(c.value), c.text);
}

TEST(StringMapAndKeys, EmptyIsAbsentAndOrderIsBytewise) {
  // An empty input map gives no map at all, not an empty one.
  EXPECT_FALSE(stringMap({}));
  auto sm = stringMap({{"B", Any(1.0)}, {"a", Any(true)}});
  ASSERT_TRUE(sm);
  // Values become their text forms, so 1.0 becomes "1".
  EXPECT_EQ(sm->at("B"), "1");
  EXPECT_EQ(sm->at("a"), "true");
  // Sorting compares bytes, so uppercase B comes before lowercase a.
  EXPECT_THAT(sortedKeysAny({{"b", Any()}, {"B", Any()}, {"a", Any()}}),
              ElementsAre("B", "a", "b"));
}

TEST(Diagnostics, AccumulatesInOrder) {
  diagnostics d;
  d.info("matrix", "jobs.a", "i");
  EXPECT_FALSE(d.hasErrors());
  d.warnf("w", "p", "m");
  // hasErrors compares the level exactly, so "Error" with a capital letter does not count.
  d.add("Error", "x", "p", "not an error: level compared exactly");
  EXPECT_FALSE(d.hasErrors());
  d.errorf("e", "p", "m");
  EXPECT_TRUE(d.hasErrors());
  ASSERT_EQ(d.list.size(), 4u);
  EXPECT_EQ(d.list[0].Level, "info");
  EXPECT_EQ(d.list[1].Level, "warning");
  EXPECT_EQ(d.list[3].Level, "error");
  // Key order is level, code, path, message, and an empty path is still written.
  EXPECT_EQ(diagnosticToJSON({"error", "yaml", "", "bad"}).dump(),
            R"({"level":"error","code":"yaml","path":"","message":"bad"})");
}

TEST(PlanJSON, EmptyFieldsAreOmittedAndAbsentListsAreNull) {
  Plan empty;
  empty.Name = "Unnamed workflow";
  // An empty plan writes null for events, jobs and edges, and true for fail_fast. Optional fields
  // such as concurrency are omitted.
  EXPECT_EQ(planToJSON(empty).dump(),
            R"({"name":"Unnamed workflow","events":null,"fail_fast":true,"jobs":null,"edges":null})");

  JobPlan j;
  j.Key = j.JobID = j.Name = "build";
  j.TimeoutSeconds = 3600;
  // stringMap({}) is absent, so no env key appears in the dump below.
  j.Env = stringMap({});
  StepPlan s;
  s.Number = 1;
  s.ID = "__step_1";
  s.Name = "Run";
  j.Steps.push_back(s);
  // needs and runs_on are written as empty arrays. A step's unset fields are dropped, except
  // number, id, name, continue_on_error and timeout_seconds.
  EXPECT_EQ(jobPlanToJSON(j).dump(),
            R"({"key":"build","job_id":"build","name":"build","needs":[],"runs_on":[],)"
            R"("image":"","fail_fast":true,"timeout_seconds":3600,"continue_on_error":false,)"
            R"("priority":0,"steps":[{"number":1,"id":"__step_1","name":"Run",)"
            R"("continue_on_error":false,"timeout_seconds":0}]})");
}

TEST(PlanJSON, FullRecordsKeepFieldOrderAndValueTypes) {
  JobPlan j;
  j.Key = "t (os: a)";
  j.JobID = "t";
  j.Name = "T";
  j.Needs = {"b"};
  j.RunsOn = {"linux"};
  j.Image = "img";
  // Matrix keys come out sorted in the dump (n before os), and 18 stays an integer.
  j.Matrix = AnyMap{{"os", Any("a")}, {"n", Any(18)}};
  j.FailFast = false;
  j.Env = StringMap{{"A", "1"}};
  j.If = "x";
  j.Outputs = {{"o", "v"}};
  j.Environment = "prod";
  j.EnvironmentURL = "u";
  j.SplitN = 3;
  j.SplitAuto = true;
  j.Inputs = StringMap{{"i", "1"}};
  // These initializers are positional, so they must follow the member order of ServicePlan and
  // StepPlan.
  ServicePlan sp{"db", "pg", StringMap{{"E", "1"}}, {"--health-cmd", "x"},
                 RegistryCredentials{"u", "p"}, {"5432"}};
  j.Services.push_back(sp);
  j.Permissions = StringMap{{"contents", "read"}};
  StepPlan s{2, "id", "n", "r", "u", "bash", "wd", "c", StringMap{{"K", "v"}},
             AnyMap{{"depth", Any(0)}, {"f", Any(1.5)}}, true, 60};
  j.Steps.push_back(s);
  EXPECT_EQ(
      jobPlanToJSON(j).dump(),
      R"j({"key":"t (os: a)","job_id":"t","name":"T","needs":["b"],"runs_on":["linux"],)j"
      R"("image":"img","matrix":{"n":18,"os":"a"},"fail_fast":false,"env":{"A":"1"},"if":"x",)"
      R"("outputs":{"o":"v"},"timeout_seconds":0,"continue_on_error":false,"priority":0,)"
      R"("environment":"prod","environment_url":"u","split":3,"split_auto":true,)"
      R"("steps":[{"number":2,"id":"id","name":"n","run":"r","uses":"u","shell":"bash",)"
      R"("working_directory":"wd","if":"c","env":{"K":"v"},"with":{"depth":0,"f":1.5},)"
      R"("continue_on_error":true,"timeout_seconds":60}],"inputs":{"i":"1"},)"
      R"("services":[{"name":"db","image":"pg","env":{"E":"1"},"options":["--health-cmd","x"],)"
      R"("credentials":{"username":"u","password":"p"},"ports":["5432"]}],)"
      R"("permissions":{"contents":"read"}})");

  Plan p;
  p.Name = "CI";
  p.Events = {"push"};
  p.Concurrency = "g";
  p.CancelInProgress = true;
  p.Edges.push_back({"a", "b"});
  // A trigger with no settings is written as null.
  p.Triggers = AnyMap{{"push", Any()}};
  EXPECT_EQ(planToJSON(p).dump(),
            R"({"name":"CI","events":["push"],"concurrency":"g","cancel_in_progress":true,)"
            R"("fail_fast":true,"jobs":null,"edges":[{"from":"a","to":"b"}],)"
            R"("triggers":{"push":null}})");
}


// Real workflows decode, or fail with one line for a reason the format
// rejects on purpose: repeated keys, an expression where a number, boolean,
// mapping or list is required, `permissions: read-all`, a concurrency group
// written as text, runs-on written as a mapping.
TEST(DecodeCorpus, RealWorkflowsDecodeOrFailForADeliberateReason) {
  const std::string corpus = NIMB_SHARED_DIR "/corpus";
  // The directory comes from a build-time macro. Its absence skips the test rather than failing
  // it.
  if (!std::filesystem::exists(corpus))
    GTEST_SKIP() << "no workflow corpus at " << corpus << " (configure with -DNIMB_SHARED_DIR=...)";
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  std::string line;
  // The first manifest line is a header and is discarded.
  std::getline(manifest, line);
  int decoded = 0;
  while (std::getline(manifest, line)) {
    std::stringstream ss(line);
    std::string repo, commit, file;
    // Each row holds a repository, a commit and a file path separated by tabs; only the path is
    // used.
    std::getline(ss, repo, '\t');
    std::getline(ss, commit, '\t');
    std::getline(ss, file, '\t');
    auto w = decodeWorkflow(readFile(corpus + "/" + file));
    if (w.ok()) {
      decoded++;
      continue;
    }
    const std::string& e = w.error().text;
    // Every failure message must fit on one line.
    EXPECT_EQ(e.find('\n'), std::string::npos) << file;
    // A failure counts as deliberate only if it matches one of these. The allowed causes are a
    // repeated key, an expression where another type is required, read-all or cut-release where a
    // mapping is required, a mapping for runs-on, or a bad split.
    bool deliberate = e.find("already defined") != std::string::npos ||
                      e.find("cannot decode !!str `${{") != std::string::npos ||
                      e.find("cannot decode !!str `read-all` as a mapping") != std::string::npos ||
                      e.find("cannot decode !!str `cut-release` as a mapping") != std::string::npos ||
                      e == "expected a string or list of strings" || e == kSplitMessage;
    EXPECT_TRUE(deliberate) << file << ": " << e;
  }
  // More than 1300 files must decode, so rejecting many valid files fails the test even when each
  // message looks deliberate.
  EXPECT_GT(decoded, 1300);
}

}  // namespace
}  // namespace nimb::workflows
