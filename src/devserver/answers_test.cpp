// The answers made from the server's state: the shared records' keys in
// their order, the server's own keys where they always stood, and times as
// UTC whole seconds.
#include <gtest/gtest.h>

#include "devserver/answers.h"

namespace nimb::devserver {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> keysOf(const nlohmann::ordered_json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

FleetTime at(int64_t seconds) {
  return FleetTime(std::chrono::seconds(seconds));
}

TEST(Answers, ServerKeysKeepTheirPlaceBesideTheSharedRecord) {
  SimJob job;
  job.key = "build";
  job.environment = "prod";
  job.startedAt = at(1'800'000'000) + 250ms;
  job.steps.push_back(SimStep{});
  nlohmann::ordered_json j = jobJSON(job);
  EXPECT_EQ(keysOf(j),
            (std::vector<std::string>{"id", "job_key", "key", "name", "status",
                                      "conclusion", "runner_id", "runner_name",
                                      "attempt", "error", "environment",
                                      "started_at", "completed_at", "steps"}));
  EXPECT_EQ(j["started_at"], "2027-01-15T08:00:00Z");  // the fraction dropped
  EXPECT_EQ(j["completed_at"], nullptr);
  // The client reads the answer as its record.
  Expected<api::Job> back = api::decodeAs<api::Job>(nlohmann::json::parse(j.dump()));
  ASSERT_TRUE(back.ok()) << back.error().what();
  EXPECT_EQ(back->steps.size(), 1u);
  EXPECT_EQ(back->steps[0].status, api::RunStatus::Queued);

  Runner r;
  r.autoUpdate = false;
  std::vector<std::string> keys = keysOf(runnerJSON(r));
  auto draining = std::find(keys.begin(), keys.end(), "draining");
  ASSERT_NE(draining, keys.end());
  EXPECT_EQ(*(draining + 1), "auto_update");
  EXPECT_EQ(runnerJSON(r)["auto_update"], false);
}

TEST(Answers, WithKeyAfterPlacesTheKeyOrAppendsIt) {
  nlohmann::ordered_json o{{"a", 1}, {"b", 2}};
  EXPECT_EQ(withKeyAfter(o, "a", "x", 9).dump(), R"({"a":1,"x":9,"b":2})");
  EXPECT_EQ(withKeyAfter(o, "b", "x", 9).dump(), R"({"a":1,"b":2,"x":9})");
  EXPECT_EQ(withKeyAfter(o, "zz", "x", 9).dump(), R"({"a":1,"b":2,"x":9})");
}

TEST(Answers, StateBecomesTheSharedRecords) {
  Secret org{{"s1", "TOKEN", std::nullopt, stamp(at(0))}, "sealed"};
  Secret project{{"s2", "KEY", "web", stamp(at(60))}, "sealed"};
  EXPECT_FALSE(toApi(org).projectId);
  EXPECT_EQ(toApi(project).projectId, "web");
  EXPECT_EQ(api::encode(toApi(project)).dump(),
            R"({"id":"s2","name":"KEY","project_id":"web","updated_at":"1970-01-01T00:01:00Z"})");

  // An artifact not yet written to its file is the size of its bytes.
  StoredArtifact a;
  a.bytes = "12345";
  a.sizeBytes = 99;
  EXPECT_EQ(toApi(a).sizeBytes, 5);
  a.blob = "ab/cd";
  EXPECT_EQ(toApi(a).sizeBytes, 99);

  Deployment d;
  d.status = "approved";
  d.approvals.push_back({"ann@example.com", at(120)});
  EXPECT_EQ(api::encode(toApi(d))["approvals"].dump(),
            R"([{"user":"ann@example.com","at":"1970-01-01T00:02:00Z"}])");
  EXPECT_EQ(toApi(d).status, api::DeploymentStatus::Approved);
}

}  // namespace
}  // namespace nimb::devserver
