/*
 * Runs the runs command and its helpers resolveWorkflow, isUUID and the log reader against a
 * RecordingServer from the ServerTest fixture, which also supplies ctx. RunsTest adds targets(),
 * which turns the recorded requests into method and target strings for checks on a whole sequence.
 * kRun is a sample run record shared by the list, show and trigger tests, and kWorkflows a
 * workflow list with two files named deploy.yml in different folders. The log tests replace the
 * Cli pause hook to record or stretch the waits between polls, so following finishes without real
 * sleeps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "commands/commands.h"
#include "testsupport/recording_server.h"
#include "commands/runs.h"
#include "testsupport/scoped_env.h"

namespace nimb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::RecordingServer;
using testing_support::TestCli;
using json = nlohmann::json;

class RunsTest : public testing_support::ServerTest {
 protected:
  // Lists each recorded request as method, a space and the full target, in the order received.
  std::vector<std::string> targets() {
    std::vector<std::string> t;
    for (const auto& s : srv.seen()) t.push_back(s.method + " " + s.target);
    return t;
  }
};

// The 16-character id and sha are shortened in tables, and started_at is null so the JSON test can
// check that nulls survive.
constexpr const char* kRun = R"({"id":"0123456789abcdef","run_number":7,
  "event":"push","ref":"refs/heads/main","sha":"a1b2c3d4e5f60718",
  "status":"completed","conclusion":"failure","workflow_name":"CI",
  "project_slug":"demo","created_at":"2026-01-02T03:04:05Z",
  "started_at":null})";

TEST_F(RunsTest, UsageAndUnknownSubcommand) {
  TestCli t(srv);
  Status st = cmdRuns(t.c, ctx, {});
  EXPECT_EQ(st.error().text,
            "usage: nimb runs list|show|trigger|cancel|approve|rerun|logs");
  EXPECT_EQ(cmdRuns(t.c, ctx, {"frobnicate"}).error().text,
            "unknown runs subcommand \"frobnicate\"");
  // Without a server the sign-in check speaks first.
  Cli bare;
  EXPECT_THAT(cmdRuns(bare, ctx, {"frobnicate"}).error().text,
              HasSubstr("no server configured"));
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(RunsTest, ListQueryFollowsPositionalThenDefaultProject) {
  struct Case {
    std::vector<std::string> args;
    std::string defaultProject;
    std::string target;
  };
  // An empty default project sends no project parameter, a positional one overrides a default,
  // several flags appear in alphabetical key order, and an empty --limit= is left out.
  const Case cases[] = {
      {{"list"}, "", "/api/v1/runs"},
      {{"list"}, "dflt", "/api/v1/runs?project=dflt"},
      {{"list", "mine"}, "dflt", "/api/v1/runs?project=mine"},
      {{"list", "--status", "failure", "--limit", "5", "--offset", "10"}, "",
       "/api/v1/runs?limit=5&offset=10&status=failure"},
      {{"list", "--limit="}, "", "/api/v1/runs"},
  };
  for (const Case& c : cases) {
    // A fresh server for each case, so seen() holds exactly that case's request.
    RecordingServer s;
    s.on("GET", "/runs", 200, R"({"runs":[],"total":0})");
    TestCli t(s);
    t.c.project = c.defaultProject;
    ASSERT_TRUE(cmdRuns(t.c, ctx, c.args).ok());
    ASSERT_EQ(s.seen().size(), 1u);
    EXPECT_EQ(s.seen()[0].target, c.target) << c.args.size();
  }
}

TEST_F(RunsTest, ListTableAndJSON) {
  srv.on("GET", "/runs", 200, std::string(R"({"runs":[)") + kRun + "]}");
  TestCli t(srv);
  ASSERT_TRUE(cmdRuns(t.c, ctx, {"list"}).ok());
  // The table cuts the id to its first eight characters.
  EXPECT_EQ(t.out.str(),
            "ID        #  PROJECT  WORKFLOW  STATUS     CONCL    EVENT  AGE\n"
            "01234567  7  demo     CI        completed  failure  push   "
            "2026-01-02\n");

  TestCli j(srv, true);
  ASSERT_TRUE(cmdRuns(j.c, ctx, {"list"}).ok());
  json got = json::parse(j.out.str());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["id"], "0123456789abcdef");
  // A null field stays null in the JSON output.
  EXPECT_EQ(got[0]["started_at"], nullptr);
  EXPECT_EQ(got[0]["created_at"], "2026-01-02T03:04:05Z");
  // Records keep their field order.
  EXPECT_THAT(j.out.str(), HasSubstr("\"id\": \"0123456789abcdef\",\n"
                                     "    \"run_number\": 7,\n"));
}

TEST_F(RunsTest, ShowRendersJobsStepsMarksAndDiagnoses) {
  // The steps cover each mark: success ✓, failure ✗, skipped -, cancelled ! and a blank for a
  // queued step with no conclusion. Only the failed step's diagnosis is printed; the skipped one
  // with an empty kind, the non-object one and the queued one's are not shown.
  json detail = json::parse(std::string(R"({"run":)") + kRun + R"(,"jobs":[
    {"id":"j1","name":"Bäu","status":"completed","conclusion":"failure",
     "runner_name":"r-1","attempt":2,"steps":[
      {"id":"s1","number":1,"name":"ok","status":"completed","conclusion":"success","diagnosis":null},
      {"id":"s2","number":2,"name":"tëst","status":"completed","conclusion":"failure",
       "diagnosis":{"kind":"script-failure","summary":"exit 1","suggestion":"fix it",
                    "remediation":{"applied":false,"approved":true,"result":"proposed","fix":["x"]}}},
      {"id":"s3","number":3,"name":"skip","status":"completed","conclusion":"skipped",
       "diagnosis":{"kind":"","summary":"hidden"}},
      {"id":"s4","number":4,"name":"stop","status":"completed","conclusion":"cancelled",
       "diagnosis":"not an object"},
      {"id":"s5","number":5,"name":"wait","status":"queued","conclusion":"",
       "diagnosis":{"kind":"k","summary":"s","suggestion":"g","fixable":"yes"}}]},
    {"id":"j2","name":"deploy","status":"queued","conclusion":"","attempt":1,"steps":[]}]})");
  srv.on("GET", "/runs/r1", 200, detail.dump());
  TestCli t(srv);
  ASSERT_TRUE(cmdRuns(t.c, ctx, {"show", "r1"}).ok());
  // 25 spaces pad Bäu to 28 columns: the width counts characters, so the two-byte ä takes one
  // column.
  std::string pad28(25, ' ');
  // The second job has no runner, shown as -, and no steps, so no step lines follow it.
  EXPECT_EQ(t.out.str(),
            "run 01234567 #7 — completed failure (push refs/heads/main)\n"
            "  project demo, workflow CI, sha a1b2c3d4\n"
            "  Bäu" + pad28 + " completed   failure  @r-1  attempt 2\n"
            "    ✓ ok                                   completed\n"
            "    ✗ tëst                                 completed\n"
            "      → script-failure: exit 1\n"
            "        fix: fix it\n"
            "        remediation: proposed (applied=false approved=true)\n"
            "    - skip                                 completed\n"
            "    ! stop                                 completed\n"
            "      wait                                 queued\n"
            "  deploy                       queued      -\n");
}

TEST_F(RunsTest, ShowNeedsRunIDAndEncodesIt) {
  TestCli t(srv);
  // show asks for the id before any request.
  EXPECT_EQ(cmdRuns(t.c, ctx, {"show"}).error().text,
            "missing run id argument");
  // The slash in the id is escaped so the id stays one path segment.
  srv.on("GET", "/runs/a%2Fb", 200, "{}");
  EXPECT_TRUE(cmdRuns(t.c, ctx, {"show", "a/b"}).ok());
  EXPECT_THAT(targets(), ElementsAre("GET /api/v1/runs/a%2Fb"));
}

constexpr const char* kWorkflows = R"({"workflows":[
  {"id":"w1","path":".github/workflows/ci.yml","name":"CI"},
  {"id":"w2","path":"a/deploy.yml","name":"Deploy A"},
  {"id":"w3","path":"b/deploy.yml","name":"Deploy B"}]})";

TEST_F(RunsTest, ResolveWorkflow) {
  srv.on("GET", "/projects/demo/workflows", 200, kWorkflows);
  struct Case {
    std::string wanted;
    std::string id;   // expected id, or
    std::string err;  // expected error
  };
  // A workflow matches by full path, by name or by file name; ci without .yml matches nothing, and
  // deploy.yml matches two paths, which the error lists.
  const Case cases[] = {
      {".github/workflows/ci.yml", "w1", ""},
      {"CI", "w1", ""},
      {"ci.yml", "w1", ""},
      {"Deploy B", "w3", ""},
      {"ci", "", "no workflow matching \"ci\" in project demo"},
      {"deploy.yml", "",
       "workflow \"deploy.yml\" is ambiguous: a/deploy.yml, b/deploy.yml"},
  };
  for (const Case& c : cases) {
    TestCli t(srv);
    Expected<std::string> r = resolveWorkflow(t.c, ctx, "demo", c.wanted);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(*r, c.id);
    } else {
      ASSERT_FALSE(r.ok()) << c.wanted;
      EXPECT_EQ(r.error().text, c.err);
    }
  }
}

TEST_F(RunsTest, UUIDFormsSkipTheWorkflowList) {
  // Accepted forms: hyphenated, 32 bare hex digits in upper case, wrapped in braces, and with a
  // urn:uuid: prefix in any case; each is passed back exactly as written.
  for (const char* id : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                         "6BA7B8109DAD11D180B400C04FD430C8",
                         "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                         "URN:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
    EXPECT_TRUE(isUUID(id)) << id;
    TestCli t(srv);
    Expected<std::string> r = resolveWorkflow(t.c, ctx, "demo", id);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, id);
  }
  // No workflow list is fetched for any of them.
  EXPECT_TRUE(srv.seen().empty());
  // Rejected: one digit short, a wrong separator, and braces that do not match.
  for (const char* id : {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "ci.yml",
                         "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
                         "{6ba7b810-9dad-11d1-80b4-00c04fd430c8]"}) {
    EXPECT_FALSE(isUUID(id)) << id;
  }
}

// The three blocks share srv, so seen().back() is the latest request and seen() grows across them.
TEST_F(RunsTest, TriggerArgumentsAndBody) {
  srv.on("GET", "/projects/demo/workflows", 200, kWorkflows);
  srv.on("POST", "/projects/demo/workflows/w1/runs", 201, std::string(R"({"run":)") + kRun + "}");
  {
    TestCli t(srv);
    t.c.project = "demo";
    ASSERT_TRUE(cmdRuns(t.c, ctx, {"trigger", "ci.yml", "--ref", "main"}).ok());
    EXPECT_EQ(t.out.str(), "run 0123456789abcdef (#7) triggered\n");
    // The default project and ci.yml resolve to w1; unset event and sha are sent as empty strings.
    EXPECT_EQ(json::parse(srv.seen().back().body),
              json::parse(R"({"event":"","ref":"main","sha":""})"));
  }
  {
    TestCli t(srv);
    srv.on("POST", "/projects/other/workflows/6ba7b810-9dad-11d1-80b4-00c04fd430c8/runs", 201,
           R"({"run":{"id":"x","run_number":1}})");
    ASSERT_TRUE(cmdRuns(t.c, ctx, {"trigger", "other", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                                   "--inputs", R"({"n":3,"f":1.5,"z":null,"o":{"k":[1,"v"]}})"})
                    .ok());
    // Keys come out in alphabetical order; 3 stays an integer and 1.5 a fraction, while null and
    // nested values pass through.
    EXPECT_EQ(srv.seen().back().body,
              R"({"event":"","inputs":{"f":1.5,"n":3,"o":{"k":[1,"v"]},"z":null},"ref":"","sha":""})");
    // A UUID is used as it is: no workflow list was asked for.
    EXPECT_EQ(srv.seen().size(), 3u);
  }
  {
    TestCli t(srv);
    srv.on("POST", "/projects/other/workflows/6ba7b810-9dad-11d1-80b4-00c04fd430c8/runs", 201,
           R"({"run":{"id":"x","run_number":1}})");
    ASSERT_TRUE(cmdRuns(t.c, ctx, {"trigger", "other", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                                   "--inputs", "null"}).ok());
    // A null --inputs is sent as null rather than refused.
    EXPECT_THAT(srv.seen().back().body, HasSubstr(R"("inputs":null)"));
  }
}

TEST_F(RunsTest, TriggerErrors) {
  srv.on("GET", "/projects/demo/workflows", 200, kWorkflows);
  const std::string usage =
      "usage: nimb runs trigger [<project>] <workflow> [--event] [--ref] "
      "[--sha] [--inputs '{\"k\":\"v\"}']";
  struct Case {
    std::vector<std::string> args;
    std::string project;
    std::string err;
  };
  // Too few or too many positionals give usage, an empty default project gives the project error,
  // and array, malformed and cut-off inputs each get their own message.
  const Case cases[] = {
      {{"trigger"}, "demo", usage},
      {{"trigger", "a", "b", "c"}, "demo", usage},
      {{"trigger", "ci.yml"}, "",
       "project required — positional arg, --project or nimb config set "
       "project"},
      {{"trigger", "demo", "deploy.yml"}, "",
       "workflow \"deploy.yml\" is ambiguous: a/deploy.yml, b/deploy.yml"},
      {{"trigger", "demo", "CI", "--inputs", "[1]"}, "",
       "--inputs must be a JSON object: cannot decode array into an object"},
      {{"trigger", "demo", "CI", "--inputs", "{bad"}, "",
       "--inputs must be a JSON object: the JSON text is not valid at character 2 (\"b\")"},
      {{"trigger", "demo", "CI", "--inputs", "{\"k\": "}, "",
       "--inputs must be a JSON object: the JSON text ends too early (a bracket or quote is not closed)"},
  };
  // Each case gets a new TestCli with its own default project.
  for (const Case& c : cases) {
    TestCli t(srv);
    t.c.project = c.project;
    Status st = cmdRuns(t.c, ctx, c.args);
    ASSERT_FALSE(st.ok()) << c.err;
    EXPECT_EQ(st.error().text, c.err);
  }
  TestCli t(srv);
  // For a lone { only the message prefix is checked.
  Status st = cmdRuns(t.c, ctx, {"trigger", "demo", "CI", "--inputs", "{"});
  EXPECT_THAT(st.error().text, ::testing::StartsWith("--inputs must be a JSON object: "));
  for (const auto& s : srv.seen()) EXPECT_EQ(s.method, "GET");  // nothing triggered
}

TEST_F(RunsTest, TriggerInputsNestingLimit) {
  srv.on("GET", "/projects/demo/workflows", 200, kWorkflows);
  srv.on("POST", "/projects/demo/workflows/w1/runs", 201, std::string(R"({"run":)") + kRun + "}");
  // The object counts as the first level.
  auto nested = [](size_t levels) {
    // nested(3) gives {"k":[[]]}, the object plus two arrays, three levels in all; 512 levels are
    // accepted and 513 refused before parsing.
    return R"({"k":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  TestCli ok(srv);
  // A 512-level input is accepted and the run is triggered.
  EXPECT_TRUE(cmdRuns(ok.c, ctx, {"trigger", "demo", "CI", "--inputs", nested(512)}).ok());
  TestCli deep(srv);
  Status st = cmdRuns(deep.c, ctx, {"trigger", "demo", "CI", "--inputs", nested(513)});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "--inputs must be a JSON object: JSON nested deeper than 512 levels");
}

TEST_F(RunsTest, CancelApproveRerun) {
  for (const char* verb : {"cancel", "approve", "rerun"}) {
    // Each verb gets the same canned answer, so the printed line is the same for all three.
    RecordingServer s;
    s.on("POST", std::string("/runs/r1/") + verb, 200,
         R"({"run":{"id":"0123456789abcdef","status":"cancelled"}})");
    TestCli t(s);
    ASSERT_TRUE(cmdRuns(t.c, ctx, {verb, "r1"}).ok());
    // The short id and the returned status are printed.
    EXPECT_EQ(t.out.str(), "run 01234567 → cancelled\n");
    ASSERT_EQ(s.seen().size(), 1u);
    // The verb is the last path segment and the body an empty object.
    EXPECT_EQ(s.seen()[0].target, std::string("/api/v1/runs/r1/") + verb);
    EXPECT_EQ(s.seen()[0].body, "{}");
    // Without an id no request is made; the size check above has already run.
    EXPECT_EQ(cmdRuns(t.c, ctx, {verb}).error().text, "missing run id argument");
  }
}

TEST_F(RunsTest, Remediate) {
  srv.on("POST", "/jobs/j1/remediate", 200, R"({"requeued":false})");
  // JSON mode is on, yet remediate prints plain text.
  TestCli t(srv, true);
  // The job id is checked before the step.
  EXPECT_EQ(cmdRuns(t.c, ctx, {"remediate", "--step", "2"}).error().text,
            "missing job id argument");
  for (const char* bad : {"0", "-1", "x"}) {
    EXPECT_EQ(cmdRuns(t.c, ctx, {"remediate", "j1", "--step", bad}).error().text,
              "--step N is required");
  }
  EXPECT_EQ(cmdRuns(t.c, ctx, {"remediate", "j1"}).error().text,
            "--step N is required");
  // Every failing case stopped before a request.
  EXPECT_TRUE(srv.seen().empty());
  ASSERT_TRUE(cmdRuns(t.c, ctx, {"remediate", "j1", "--step", "2"}).ok());
  EXPECT_EQ(t.out.str(), "remediation approved; job requeued\n");
  // The step is sent as a JSON number.
  EXPECT_EQ(srv.seen().back().body, R"({"step":2})");
}

// Build can be picked by key, job_key or name; Test has only a key and a name.
constexpr const char* kTwoJobs = R"({"run":{"id":"r1"},"jobs":[
  {"name":"Build","key":"build","job_key":"build-key","steps":[
    {"id":"s1","number":1,"name":"one"},{"id":"s2","number":2,"name":"two"}]},
  {"name":"Test","key":"test","steps":[{"id":"s3","number":1,"name":"three"}]}]})";

TEST_F(RunsTest, LogsOnceSelectsSteps) {
  srv.on("GET", "/runs/r1", 200, kTwoJobs);
  for (const char* s : {"s1", "s2", "s3"}) {
    // Each answer reports a running step with a larger size, yet without --follow each step is
    // read only once.
    srv.on("GET", std::string("/steps/") + s + "/logs", 200,
           std::string(R"({"text":"log of )") + s + R"(\n","next_offset":9,"size":99,"status":"running"})");
  }
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // With no filter every step of every job is printed under a == header; --step matches step
  // numbers across all jobs, so 1 picks one and three.
  const Case cases[] = {
      {{"logs", "r1"},
       "== one\nlog of s1\n== two\nlog of s2\n== three\nlog of s3\n"},
      {{"logs", "r1", "--job", "build"}, "== one\nlog of s1\n== two\nlog of s2\n"},
      {{"logs", "r1", "--job", "build-key", "--step", "2"}, "== two\nlog of s2\n"},
      {{"logs", "r1", "--job", "Test"}, "== three\nlog of s3\n"},
      {{"logs", "r1", "--step", "1"}, "== one\nlog of s1\n== three\nlog of s3\n"},
  };
  for (const Case& c : cases) {
    TestCli t(srv);
    ASSERT_TRUE(cmdRuns(t.c, ctx, c.args).ok());
    EXPECT_EQ(t.out.str(), c.out);
  }
  TestCli t(srv);
  // 01 does not match step number 1.
  EXPECT_EQ(cmdRuns(t.c, ctx, {"logs", "r1", "--step", "01"}).error().text,
            "no steps matched");
  // logs asks for the run id before any request.
  EXPECT_EQ(cmdRuns(t.c, ctx, {"logs"}).error().text, "missing run id argument");
  // Each step's first read starts at offset 0.
  EXPECT_THAT(targets(), ::testing::Contains("GET /api/v1/steps/s1/logs?offset=0"));
}

TEST_F(RunsTest, LogsFollowPollsUntilTheStepEndsAndTheLogIsRead) {
  srv.on("GET", "/runs/r1", 200,
         R"({"jobs":[{"key":"b","steps":[{"id":"s1","number":1,"name":"one"},{"id":"s2","number":2,"name":"two"}]}]})");
  // s1 is read until it has ended and next_offset has reached size: the third answer is completed
  // but stops at 3 of 4 bytes, so a fourth request at offset 3 is still made.
  srv.on("GET", "/steps/s1/logs", 200, R"({"text":"a","next_offset":1,"size":1,"status":"queued"})");
  srv.on("GET", "/steps/s1/logs", 200, R"({"text":"b","next_offset":2,"size":2,"status":"running"})");
  srv.on("GET", "/steps/s1/logs", 200, R"({"text":"c","next_offset":3,"size":4,"status":"completed"})");
  srv.on("GET", "/steps/s1/logs", 200, R"({"text":"d\n","next_offset":4,"size":4,"status":"completed"})");
  // Already ended and read in one chunk: no second request.
  srv.on("GET", "/steps/s2/logs", 200, R"({"text":"done\n","next_offset":5,"size":5,"status":"completed"})");
  TestCli t(srv);
  std::vector<std::chrono::milliseconds> pauses;
  // The pause is replaced so the test records each wait without sleeping; returning true lets
  // following go on.
  t.c.pause = [&](const Context&, std::chrono::milliseconds d) {
    pauses.push_back(d);
    return true;
  };
  ASSERT_TRUE(cmdRuns(t.c, ctx, {"logs", "r1", "--follow", "yes"}).ok());
  // The chunks are joined as they arrive: a, b, c and d make abcd.
  EXPECT_EQ(t.out.str(), "== one\nabcd\n== two\ndone\n");
  EXPECT_THAT(targets(), ElementsAre("GET /api/v1/runs/r1",
                                     "GET /api/v1/steps/s1/logs?offset=0",
                                     "GET /api/v1/steps/s1/logs?offset=1",
                                     "GET /api/v1/steps/s1/logs?offset=2",
                                     "GET /api/v1/steps/s1/logs?offset=3",
                                     "GET /api/v1/steps/s2/logs?offset=0"));
  // Three pauses of 800 ms between the four requests of the first step.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(800)));
}

TEST_F(RunsTest, FollowingEndsAtTheDeadline) {
  srv.on("GET", "/runs/r1", 200, R"({"jobs":[{"steps":[{"id":"s1","name":"one"}]}]})");
  srv.on("GET", "/steps/s1/logs", 200, R"({"text":"","next_offset":0,"size":0,"status":"queued"})");
  TestCli t(srv);
  // The context expires after 300 ms, and the log stays empty and queued, so following cannot end
  // by itself.
  Context shortCtx(std::chrono::milliseconds(300));
  // The third pause lasts until the deadline has passed.
  int pauses = 0;
  t.c.pause = [&](const Context& c, std::chrono::milliseconds) {
    if (++pauses < 3) return true;
    // Sleeps in one-second steps until sleepFor returns false, which here is when the deadline has
    // passed.
    while (c.sleepFor(std::chrono::seconds(1))) {
    }
    return false;
  };
  Status st = cmdRuns(t.c, shortCtx, {"logs", "r1", "--follow", "1"});
  ASSERT_FALSE(st.ok());
  // The deadline is reported with its own error kind.
  EXPECT_EQ(st.error().kind, ErrorKind::Deadline);
  EXPECT_THAT(st.error().text, HasSubstr("context deadline exceeded"));
  // The run, then one log request per pass; the one after the deadline
  // fails before it is sent.
  EXPECT_EQ(srv.seen().size(), 4u);
}

}  // namespace
}  // namespace nimb
