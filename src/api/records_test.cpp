// Every record against its golden JSON, both ways: decoding the golden text
// and encoding the result gives the same text back, key for key and in
// order. A field whose key is misspelt on either side, or left out of one,
// breaks the round trip.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts.h"
#include "api/artifacts.h"
#include "api/fleet.h"
#include "api/runs.h"

namespace nimb::api {
namespace {

using nlohmann::json;

// One table row: the name the failure trace shows, a function that decodes and then re-encodes one
// record type, and that record's JSON exactly as the encoder writes it in compact form.
struct Golden {
  const char* record;
  // Takes parsed JSON and returns the re-encoded record, or the decoder's error unchanged.
  std::function<Expected<ojson>(const json&)> roundTrip;
  const char* text;  // every key set, in the encoder's order
};

// Builds the round-trip function for record type T from its decodeAs and encode overloads, so
// every row is checked through the same two steps.
template <typename T>
std::function<Expected<ojson>(const json&)> via() {
  return [](const json& j) -> Expected<ojson> {
    Expected<T> r = decodeAs<T>(j);
    // On a decode error the lambda returns that error at once and encode is never reached.
    NIMB_TRY(r);
    return encode(*r);
  };
}

// Built once on first call and shared by every test here; MissingKeysEncodeAsEmptyValues reads row
// 0 as the run record, so the run row must stay first.
const std::vector<Golden>& goldens() {
  // Raw nested values such as a step's diagnosis and the run detail's plan pass through
  // nlohmann::json, which keeps object keys sorted, so their keys are written here in alphabetical
  // order, while each record's own keys follow its encoder's fixed order. The rows mix null and
  // set times, empty conclusions, a log size past 32 bits and a fractional time with a +01:00
  // offset, so both branches of each field's encoding get exercised.
  static const std::vector<Golden> kGoldens = {
      {"run", via<Run>(),
       R"({"id":"r1","run_number":7,"event":"push","ref":"refs/heads/main","sha":"abc","actor":"ann","status":"completed","conclusion":"success","trust_level":"trusted","workflow_name":"CI","workflow_path":".github/workflows/ci.yml","project_slug":"web","started_at":"2026-11-08T10:00:00Z","completed_at":"2026-11-08T10:05:00.5+01:00","created_at":"2026-11-08T09:59:00Z"})"},
      {"step", via<Step>(),
       R"({"id":"s1","number":2,"name":"Test","status":"completed","conclusion":"failure","exit_code":3,"log_bytes":9000000000,"started_at":"2026-11-08T10:00:00Z","completed_at":"2026-11-08T10:01:00Z","diagnosis":{"fixable":true,"kind":"flaky","remediation":null,"summary":"s"}})"},
      {"job", via<Job>(),
       R"({"id":"j1","job_key":"build","key":"build","name":"Build","status":"running","conclusion":"","runner_id":"rn1","runner_name":"box","attempt":2,"error":"","steps":[{"id":"s1","number":0,"name":"Set up job","status":"queued","conclusion":"","exit_code":null,"log_bytes":0,"started_at":null,"completed_at":null,"diagnosis":null}]})"},
      {"step log", via<StepLog>(),
       R"({"text":"hello\n","next_offset":6,"size":6,"status":"running","conclusion":""})"},
      {"run detail", via<RunDetail>(),
       R"({"run":{"id":"r1","run_number":1,"event":"","ref":"","sha":"","actor":"","status":"queued","conclusion":"","trust_level":"","workflow_name":"","workflow_path":"","project_slug":"","started_at":null,"completed_at":null,"created_at":"2026-01-01T00:00:00Z"},"jobs":[],"plan":{"jobs":[{"id":"a"}],"name":"CI"},"workflow":{"id":"w1","path":"ci.yml","name":"CI","commit_sha":"abc"}})"},
      {"workflow", via<Workflow>(),
       R"({"id":"w1","path":".github/workflows/ci.yml","name":"CI"})"},
      {"project", via<Project>(),
       R"({"id":"p1","slug":"web","name":"Web","repo_url":"https://h/o/web.git","repo_full_name":"o/web","local_path":"/src/web","default_branch":"main","created_at":"2026-11-08T10:00:00Z"})"},
      {"user", via<User>(),
       R"({"id":"u1","email":"a@b.c","name":"Ann","role":"admin","org_id":"o1"})"},
      {"api token", via<ApiToken>(),
       R"({"id":"t1","name":"ci","prefix":"nimb_1234567","scopes":["runs:read","runs:write"],"last_used_at":null,"expires_at":"2027-01-01T00:00:00Z","created_at":"2026-11-08T10:00:00Z"})"},
      {"runner", via<Runner>(),
       R"({"id":"rn1","name":"box","hostname":"box.lan","os":"linux","arch":"x86_64","cpus":8,"memory_bytes":1024,"disk_bytes":4096,"labels":["linux","gpu"],"version":"1.2.0","status":"online","draining":true,"last_heartbeat_at":"2026-11-08T10:00:00Z","cpu_percent":12.5,"mem_used_bytes":512,"disk_free_bytes":2048,"metrics_at":"2026-11-08T10:00:00Z","active_jobs":1})"},
      {"enrollment answer", via<EnrollAnswer>(),
       R"({"token":"nimbj_ab","record":{"id":"e1","expires_at":"2026-11-08T11:00:00Z"}})"},
      {"settings", via<Settings>(),
       R"({"self_heal":"off","public_ci":"on","auto_update":"on","fork_gate":"approve"})"},
      {"secret", via<Secret>(),
       R"({"id":"x1","name":"TOKEN","project_id":"web","updated_at":"2026-11-08T10:00:00Z"})"},
      {"environment", via<Environment>(),
       R"({"name":"prod","protected":true,"required_approvals":2,"reviewer_emails":["a@b.c"],"wait_minutes":5,"branch_policy":"selected","branch_patterns":["main","release/*"],"created_at":"2026-11-08T10:00:00Z"})"},
      {"deployment", via<Deployment>(),
       R"({"environment_name":"prod","status":"waiting","job_id":"j1","job_name":"Deploy","run_number":4,"project_slug":"web","ref":"main","approvals":[{"at":"2026-11-08T10:00:00Z","user":"a@b.c"}],"required_approvals":2})"},
      {"artifact", via<Artifact>(),
       R"({"id":"a1","run_id":"r1","name":"dist","size_bytes":1536,"sha256":"ff","created_at":"2026-11-08T10:00:00Z","expires_at":null,"run_number":3,"project_slug":"web"})"},
      {"cache entry", via<CacheEntry>(),
       R"({"id":"c1","project_id":"p1","key":"npm-abc","scope":"main","size_bytes":10,"created_at":"2026-11-08T10:00:00Z","last_used_at":"2026-11-08T10:01:00Z","expires_at":"2026-12-08T10:00:00Z"})"},
  };
  return kGoldens;
}

// dump() with no indent writes no spaces, so the comparison is byte for byte; a misspelt, dropped
// or reordered key, or a time formatted differently, shows up as a text mismatch.
TEST(Records, GoldenJsonRoundTripsEveryKeyInOrder) {
  for (const Golden& g : goldens()) {
    // Labels each failure with its row's record name, since all rows share one test.
    SCOPED_TRACE(g.record);
    Expected<ojson> out = g.roundTrip(json::parse(g.text));
    // ASSERT ends the whole test at the first row that fails to decode, because the next line
    // dereferences out; rows after it are then not checked.
    ASSERT_TRUE(out.ok()) << out.error().what();
    EXPECT_EQ(out->dump(), g.text);
  }
}

// An empty object decodes to empty fields: the encoders then write null for
// optional values and the zero time for the times always sent.
TEST(Records, MissingKeysEncodeAsEmptyValues) {
  // Row 0 is the run record; an empty object has no keys, so every field keeps its default.
  Expected<ojson> run = goldens()[0].roundTrip(json::object());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ((*run)["started_at"], nullptr);
  EXPECT_EQ((*run)["created_at"], "0001-01-01T00:00:00Z");
  // An absent label list encodes as null, not as an empty list.
  Expected<Runner> runner = decodeAs<Runner>(json::object());
  ASSERT_TRUE(runner.ok());
  EXPECT_EQ(encode(*runner)["labels"], nullptr);
  // The zero time the control plane sends reads back as the zero time.
  Expected<Environment> env = decodeAs<Environment>(
      json{{"created_at", "0001-01-01T00:00:00Z"}});
  ASSERT_TRUE(env.ok()) << env.error().what();
  // The zero time decodes to an empty optional, so on the way back it is the encoder's default for
  // created_at, not a stored value, that writes it.
  EXPECT_FALSE(env->createdAt);
  EXPECT_EQ(encode(*env)["created_at"], "0001-01-01T00:00:00Z");
}

TEST(Records, WrongTypesAreErrorsNamingRecordAndKey) {
  // One refused input: the decoder to run, the JSON text, and the exact error text expected.
  struct Case {
    std::function<Status(const json&)> decode;
    const char* text;
    const char* error;
  };
  // Each lambda keeps only the Status and drops the decoded value, so decoders of different record
  // types fit one table.
  auto run = [](const json& j) { return decodeAs<api::Run>(j).status(); };
  auto runner = [](const json& j) { return decodeAs<Runner>(j).status(); };
  auto job = [](const json& j) { return decodeAs<Job>(j).status(); };
  auto deployment = [](const json& j) {
    return decodeAs<Deployment>(j).status();
  };
  // Messages read "decode", the record's name, a colon, then the key and its problem, or just the
  // problem when the whole value is wrong. 9223372036854775808 is one past the largest int64_t, so
  // it is refused just like a quoted number. A bad step inside a job is reported under "step",
  // while a steps value that is not a list is reported under "job steps".
  const std::vector<Case> cases = {
      {run, R"([])", "decode run: not an object"},
      {run, R"({"run_number":"7"})", "decode run: run_number is not an integer"},
      {run, R"({"run_number":9223372036854775808})",
       "decode run: run_number is not an integer"},
      {run, R"({"status":1})", "decode run: status is not a string"},
      {run, R"({"created_at":"yesterday"})",
       "decode run: created_at is not an RFC 3339 time"},
      {runner, R"({"labels":"linux"})", "decode runner: labels is not a list"},
      {runner, R"({"labels":["a",1]})",
       "decode runner: labels holds a value that is not a string"},
      {runner, R"({"cpu_percent":"high"})",
       "decode runner: cpu_percent is not a number"},
      {runner, R"({"draining":"yes"})", "decode runner: draining is not a boolean"},
      {job, R"({"steps":{}})", "decode job steps: not a list"},
      {job, R"({"steps":[{"exit_code":1.5}]})",
       "decode step: exit_code is not an integer"},
      {deployment, R"({"approvals":{}})",
       "decode deployment: approvals is not a list"},
  };
  // ASSERT_FALSE ends the test at the first input that decodes cleanly, since st.error() would
  // have no error to show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Status st = c.decode(json::parse(c.text));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), c.error);
  }
}

TEST(Records, RawValuesNestedPastTheLimitAreRefused) {
  json deep = nullptr;
  // Each pass wraps the previous value in a one-element array, leaving a null nested kMaxJsonDepth
  // + 1 arrays deep.
  for (size_t i = 0; i < kMaxJsonDepth + 1; i++) deep = json::array({deep});
  Expected<Step> step = decodeAs<Step>(json{{"diagnosis", deep}});
  // The diagnosis is held unparsed, yet its depth is still checked while decoding.
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error().what(),
            "decode step: diagnosis is not nested within the depth limit");
  json shallow = nullptr;
  // Exactly kMaxJsonDepth arrays is accepted, so the limit falls between these two counts.
  for (size_t i = 0; i < kMaxJsonDepth; i++) shallow = json::array({shallow});
  EXPECT_TRUE(decodeAs<Step>(json{{"diagnosis", shallow}}).ok());
}

TEST(Words, KnownWordsConvertBothWaysAndUnknownOnesKeepTheirText) {
  // A known value maps to its table text and the text maps back to the value.
  EXPECT_EQ(wordText(RunStatus::Running), "running");
  EXPECT_EQ(wordValue<RunStatus>("running"), RunStatus::Running);
  // The empty text is None, never Other.
  EXPECT_EQ(wordValue<Conclusion>(""), Conclusion::None);
  // Every table word must map back to its own value, so a duplicated text or a mistyped entry
  // fails here.
  for (const auto& [value, text] : WordTable<Conclusion>::kWords) {
    EXPECT_EQ(wordValue<Conclusion>(text), value) << text;
  }
  // Words missing from the tables decode to Other but keep their exact text.
  Expected<api::Run> r = decodeAs<api::Run>(
      json{{"status", "paused_for_maintenance"}, {"conclusion", "Success"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, RunStatus::Other);
  EXPECT_EQ(r->conclusion, Conclusion::Other);  // words are case-sensitive
  // Encoding writes the kept text rather than an enum name, so unknown words reach the output
  // unchanged.
  ojson back = encode(*r);
  EXPECT_EQ(back["status"], "paused_for_maintenance");
  EXPECT_EQ(back["conclusion"], "Success");
}

}  // namespace
}  // namespace nimb::api
