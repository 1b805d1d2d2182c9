/*
 * Decodes small JSON answers through api::decodeAnswerList and compares the resulting table cells
 * and encodings with the expected values. Cases cover absent and null load figures, type errors,
 * secret scope, environment branch policies, approval counts, and artifact and cache cells,
 * including the zero time. now is fixed in each test so relative ages are stable.
 */
#include "commands/fleet_table.h"

#include <gtest/gtest.h>

#include "commands/artifacts.h"

namespace nimb {
namespace {

using nlohmann::json;

// The records under key of an answer.
template <typename T>
Expected<std::vector<T>> list(const char* key, const json& answer) {
  // key serves both as the list key in the answer and as the name used in errors.
  return api::decodeAnswerList<T>(answer, key, key);
}
using namespace std::chrono_literals;

// The parse result is used without a check, so the text must be a valid timestamp.
SysTime at(const char* text) { return parseTimestamp(text)->at; }

api::Runner runnerFrom(const char* text) {
  Expected<std::vector<api::Runner>> rows =
      list<api::Runner>("runners", json::parse(std::string(R"({"runners":[)") + text + "]}"));
  EXPECT_TRUE(rows.ok()) << rows.error().text;
  return rows->at(0);
}

TEST(RunnerCells, StateLoadAndAbsentFigures) {
  SysTime now = at("2026-11-08T10:00:00Z");
  // Each case pairs a runner's JSON with its eight cells: short id, name, state, active jobs, CPU,
  // memory, disk free and heartbeat age. The 16-character id shortens to its first eight
  // characters, and 1536 free bytes show as 1.5K.
  struct Case {
    const char* runner;
    std::vector<std::string> cells;
  } cases[] = {
      // draining wins over the status; 1536 MiB of 4096 MiB truncates to 37%.
      {R"({"id":"0123456789abcdef","name":"b1","status":"online",
           "draining":true,"active_jobs":2,"cpu_percent":12.6,
           "memory_bytes":4294967296,"mem_used_bytes":1610612736,
           "disk_free_bytes":1536,"last_heartbeat_at":"2026-11-08T09:59:56Z"})",
       {"01234567", "b1", "draining", "2", "13%", "37%", "1.5K free", "4s ago"}},
      // No load figures at all.
      {R"({"id":"abc","name":"m1","status":"offline","memory_bytes":8,
           "cpu_percent":null,"mem_used_bytes":null})",
       {"abc", "m1", "offline", "0", "-", "-", "-", "-"}},
      // Memory in use but no total: no percentage.
      {R"({"id":"x","status":"online","memory_bytes":0,"mem_used_bytes":5,
           "cpu_percent":0.4})",
       {"x", "", "online", "0", "0%", "-", "-", "-"}},
  };
  for (const Case& c : cases) {
    // The runner text is printed with a failure so a mismatch names its case.
    EXPECT_EQ(runnerCells(runnerFrom(c.runner), now), c.cells) << c.runner;
  }
}

TEST(RunnerJSON, AbsentOptionalsWrittenAsNull) {
  // extra is an unknown key that the encoded form is expected to drop.
  api::Runner r = runnerFrom(R"({"id":"r","labels":["a"],"extra":1})");
  json j = json::parse(api::encode(r).dump());
  for (const char* k : {"last_heartbeat_at", "cpu_percent", "mem_used_bytes",
                        "disk_free_bytes", "metrics_at"}) {
    EXPECT_TRUE(j.at(k).is_null()) << k;
  }
  EXPECT_EQ(j.at("labels"), json({"a"}));
  EXPECT_FALSE(j.contains("extra"));
  // The encoded object keeps its field order, with id first.
  EXPECT_EQ(api::encode(r).begin().key(), "id");
}

TEST(FleetDecoding, WrongTypesAreErrors) {
  // Each wrong type fails the whole list: a string for cpus, a string for labels, an object in
  // place of the list, a bare array as the answer, and a number for approvals.
  EXPECT_FALSE(list<api::Runner>("runners", json::parse(R"({"runners":[{"cpus":"8"}]})")).ok());
  EXPECT_FALSE(list<api::Runner>("runners", json::parse(R"({"runners":[{"labels":"a"}]})")).ok());
  EXPECT_FALSE(list<api::Runner>("runners", json::parse(R"({"runners":{}})")).ok());
  EXPECT_FALSE(list<api::Environment>("environments", json::parse(R"([1])")).ok());
  EXPECT_FALSE(
      list<api::Deployment>("deployments", json::parse(R"({"deployments":[{"approvals":3}]})")).ok());
  // Absent lists read as empty.
  Expected<std::vector<api::Runner>> none = list<api::Runner>("runners", json::object());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(SecretCells, ScopeFromProjectID) {
  SysTime now = at("2026-11-08T10:00:00Z");
  Expected<std::vector<api::Secret>> s = list<api::Secret>("secrets", json::parse(
      R"({"secrets":[{"name":"A","project_id":null},
                     {"name":"B","project_id":"p1","updated_at":"2026-11-08T09:00:00Z"}]})"));
  ASSERT_TRUE(s.ok());
  // A null project_id gives org scope, and an absent update time shows -.
  EXPECT_EQ(secretCells((*s)[0], now), (std::vector<std::string>{"A", "org", "-"}));
  EXPECT_EQ(secretCells((*s)[1], now),
            (std::vector<std::string>{"B", "project", "1h ago"}));
  // A null project_id is encoded back as null.
  EXPECT_TRUE(json::parse(api::encode((*s)[0]).dump()).at("project_id").is_null());
}

TEST(EnvironmentCells, GateWaitAndBranches) {
  SysTime now = at("2026-11-08T10:00:00Z");
  // The first creation time, with its +02:00 offset, is about a week before now; the second is one
  // minute before.
  Expected<std::vector<api::Environment>> e = list<api::Environment>("environments", json::parse(R"({"environments":[
      {"name":"prod","protected":true,"required_approvals":2,"wait_minutes":10,
       "branch_policy":"selected","branch_patterns":["main","release/*"],
       "reviewer_emails":["a@x","b@x"],"created_at":"2026-11-01T08:00:00+02:00"},
      {"name":"dev","branch_policy":"all","created_at":"2026-11-08T09:59:00Z"}]})"));
  ASSERT_TRUE(e.ok()) << e.error().text;
  // The selected policy shows its patterns joined by commas, the reviewers are joined the same
  // way, and the older creation time shows as a date.
  EXPECT_EQ(environmentCells((*e)[0], now),
            (std::vector<std::string>{"prod", "protected", "2", "10m",
                                      "main,release/*", "a@x,b@x", "2026-11-01"}));
  // Absent approvals and wait read as 0 and 0m, the all policy shows its name, absent reviewers
  // give empty text, and the recent creation shows 1m ago.
  EXPECT_EQ(environmentCells((*e)[1], now),
            (std::vector<std::string>{"dev", "open", "0", "0m", "all", "", "1m ago"}));
  // Lists keep null or empty as the control plane sent them.
  json j = json::parse(api::encode((*e)[1]).dump());
  EXPECT_TRUE(j.at("reviewer_emails").is_null());
}

TEST(DeploymentCells, ApprovalsCountedAgainstRequired) {
  Expected<std::vector<api::Deployment>> d = list<api::Deployment>("deployments", json::parse(R"({"deployments":[
      {"project_slug":"web","environment_name":"prod","status":"waiting",
       "job_id":"4c3b2a10-aaaa-bbbb-cccc-000000000000","job_name":"deploy",
       "run_number":7,"ref":"refs/heads/main","approvals":[{},{"by":"x"}],
       "required_approvals":3}]})"));
  ASSERT_TRUE(d.ok()) << d.error().text;
  // Two approval objects against three required show as 2/3; their contents are not inspected.
  EXPECT_EQ(deploymentCells((*d)[0]),
            (std::vector<std::string>{"web", "prod", "waiting", "deploy", "#7", "2/3",
                                      "4c3b2a10-aaaa-bbbb-cccc-000000000000"}));
}

TEST(ArtifactCells, AgesSizesAndTheZeroTime) {
  SysTime now = at("2026-11-08T10:00:00Z");
  Expected<std::vector<api::Artifact>> a = list<api::Artifact>("artifacts", json::parse(R"({"artifacts":[
      {"id":"a1b2c3d4e5f6","run_id":"r","name":"dist","size_bytes":1536,
       "sha256":"ff","created_at":"2026-11-06T23:30:00-01:00","run_number":12,
       "project_slug":"web","expires_at":null}]})"));
  ASSERT_TRUE(a.ok()) << a.error().text;
  // The id is cut to eight characters, 1536 bytes show as 1.5K, and a creation time more than a
  // day before now shows as a date.
  EXPECT_EQ(artifactCells((*a)[0], now),
            (std::vector<std::string>{"a1b2c3d4", "dist", "web", "12", "1.5K",
                                      "2026-11-06"}));
  Expected<std::vector<api::CacheEntry>> e = list<api::CacheEntry>("entries", json::parse(R"({"entries":[
      {"id":"c1","key":"npm-abc","scope":"project","size_bytes":2048},
      {"id":"c2","key":"k","scope":"org","size_bytes":1,
       "last_used_at":"0001-01-01T00:00:00Z"},
      {"id":"c3","key":"k","scope":"org","size_bytes":0,
       "last_used_at":"2026-11-08T09:59:30Z"}]})"));
  ASSERT_TRUE(e.ok()) << e.error().text;
  // An absent last_used_at shows the zero date, just as the explicit zero time does in the next
  // check.
  EXPECT_EQ(cacheCells((*e)[0], now),
            (std::vector<std::string>{"c1", "npm-abc", "project", "2.0K", "0001-01-01"}));
  EXPECT_EQ(cacheCells((*e)[1], now)[4], "0001-01-01");
  // A last use 30 seconds before now shows as an age.
  EXPECT_EQ(cacheCells((*e)[2], now)[4], "30s ago");
  json j = json::parse(api::encode((*e)[0]).dump());
  // An absent last use is encoded as the zero-time text, while the absent expiry is encoded as
  // null.
  EXPECT_EQ(j.at("last_used_at"), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(j.at("expires_at").is_null());
}

}  // namespace
}  // namespace nimb
